// The XDG autostart entries of the user ($XDG_CONFIG_HOME/autostart/<name>.desktop): how
// a program is started at login. The main application registers the entries; a
// program may unregister its own.
#pragma once

#include <optional>
#include <string>

namespace AutostartEntries {

// <Paths::userConfigDirectory()>/autostart/<name>.desktop
std::string path(const std::string& name);

// Removes the entry. Nothing on success; otherwise what went wrong, for the log (no
// entry to remove counts as a failure, as it means nothing was registered).
std::optional<std::string> unregister(const std::string& name);

} // namespace AutostartEntries
