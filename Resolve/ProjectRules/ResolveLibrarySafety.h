// Which Resolve project counts as really open, and whether a workspace may be synced:
// only when Resolve has exactly that workspace's cloud library open through the local
// forwarder at 127.0.0.1:5432. When it may not, the answer carries the message that
// tells the user what to do. Pure rules without state; any thread.
#pragma once

#include "Platform/Process/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace ResolveLibrarySafety {

// Resolve's scratch project, which never counts as an open project.
inline constexpr std::string_view scratchProjectName = "Untitled Project";
// How long the last project name still counts after it was last seen, in seconds.
inline constexpr double openProjectGrace = 15;

struct WorkspaceSyncTarget {
    enum class Kind { ready, blocked };
    Kind kind = Kind::blocked;
    std::string text; // ready: the library's name; blocked: the message for the user

    static WorkspaceSyncTarget ready(std::string libraryName) { return {Kind::ready, std::move(libraryName)}; }
    static WorkspaceSyncTarget blocked(std::string message) { return {Kind::blocked, std::move(message)}; }

    bool operator==(const WorkspaceSyncTarget&) const = default;
};

// The trimmed name; nothing for a blank one or the scratch project (letter case counts).
std::optional<std::string> confirmedOpenProjectName(const std::optional<std::string>& name);

// While Resolve runs: the reported project when it is confirmed, else the last confirmed
// name (as it was given) for `grace` seconds after it was last seen.
std::optional<std::string> openProjectName(const std::optional<std::string>& reportedName, bool resolveRunning,
                                           const std::optional<std::string>& lastName,
                                           const std::optional<Date>& lastSeenAt, Date now, double grace);

// The trimmed library name of the connection when the connection belongs to this
// (non-empty) workspace and names a library.
std::optional<std::string> ownLibraryName(const std::optional<std::string>& workspaceId,
                                          const std::optional<std::string>& connectionWorkspaceId,
                                          const std::optional<std::string>& connectionLibraryName);

// Checked in this order: the workspace has a library, the library is set up, Resolve
// has that library open, and through 127.0.0.1 (or localhost, ::1).
WorkspaceSyncTarget workspaceSyncTarget(std::string_view workspaceId,
                                        const std::optional<std::string>& connectionWorkspaceId,
                                        const std::optional<std::string>& connectionLibraryName,
                                        const std::optional<std::string>& resolveDatabaseName,
                                        const std::optional<std::string>& resolveDatabaseHost, bool libraryReady);

} // namespace ResolveLibrarySafety
