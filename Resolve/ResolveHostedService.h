// The host names of the hosted PostgreSQL service behind the cloud library: its direct
// database hosts ("db.<project ref>" + directHostSuffix) and its connection pooler.
#pragma once

#include <string_view>

namespace ResolveHostedService {

inline constexpr std::string_view directHostSuffix = ".supabase.co";
inline constexpr std::string_view poolerHostSuffix = ".pooler.supabase.com";

} // namespace ResolveHostedService
