// The host names of the hosted PostgreSQL service behind the cloud library: its direct
// database hosts are "db.<project ref>" followed by directHostSuffix, the hosts of its
// connection pooler end with poolerHostSuffix. The one place these names are kept, for
// the login checks and for whatever else must recognise the service's hosts.
#pragma once

#include <string_view>

namespace ResolveCloudHosts {

inline constexpr std::string_view directHostSuffix = ".supabase.co";
inline constexpr std::string_view poolerHostSuffix = ".pooler.supabase.com";

} // namespace ResolveCloudHosts
