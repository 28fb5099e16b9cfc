/*
 * Builds the path of a user's autostart entry and deletes that file, handing back errors as text.
 */
#include "Platform/Process/AutostartEntries.h"

#include "Platform/Files/Paths.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace AutostartEntries {

std::string path(const std::string& name)
{
    return Paths::join(Paths::userConfigDirectory(), "autostart/" + name + ".desktop");
}

std::optional<std::string> unregister(const std::string& name)
{
    const std::string entry = path(name);
    // The text joins path and system reason, as in "<entry>: Permission denied".
    if (unlink(entry.c_str()) != 0) return entry + ": " + std::strerror(errno);
    return std::nullopt;
}

} // namespace AutostartEntries
