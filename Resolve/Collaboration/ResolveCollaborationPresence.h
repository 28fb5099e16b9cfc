// A presence session that shows the product to Resolve as a collaborator: a database
// session named like Resolve's own ("Resolve_<SysId>") kept alive by a ping, and the
// local SysId picked out of a query's output.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ResolveCollaborationPresence {

// Seconds between pings on the presence session.
inline constexpr int pingInterval = 60;
inline constexpr std::string_view pingSQL = "SELECT 1;\n";

bool isValidSysId(std::string_view text);
// "Resolve_<SysId>", or nothing when the SysId fails its rule.
std::optional<std::string> applicationName(std::string_view sysId);
// Names the session and runs one query; nothing when the SysId fails its rule.
std::optional<std::string> openingSQL(std::string_view sysId);
// Whether the host is the hosted service's connection pooler, where a session only
// lives while a connection holds it.
bool needsHeldSession(const std::optional<std::string>& host);
// The one distinct SysId among the output's lines (each trimmed of spaces), or nothing
// when there is none or more than one.
std::optional<std::string> sysId(std::string_view presenceOutput);

} // namespace ResolveCollaborationPresence
