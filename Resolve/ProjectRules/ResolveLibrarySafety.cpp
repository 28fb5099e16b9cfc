/*
 * Decides, from names and flags passed in, which project counts as open and whether a workspace
 * may sync. Project, library, database and host texts are trimmed before they are judged, so
 * absent, empty and blank all mean that there is none. openProjectName puts both the reported and
 * the last name through confirmedOpenProjectName. workspaceSyncTarget returns at the first check
 * that fails, so the user gets one instruction at a time.
 */
#include "Resolve/ProjectRules/ResolveLibrarySafety.h"

#include "Platform/Formats/Text.h"

namespace ResolveLibrarySafety {

namespace {

std::string trimmed(const std::optional<std::string>& text)
{
    return text ? Text::trim(*text) : std::string();
}

std::string quoted(std::string_view name)
{
    return "\u201C" + std::string(name) + "\u201D";
}

} // namespace

std::optional<std::string> confirmedOpenProjectName(const std::optional<std::string>& name)
{
    std::string project = trimmed(name);
    // Trimming comes first, so a padded "Untitled Project" is still recognised as the scratch
    // project, while "untitled project" counts as a real one.
    if (project.empty() || project == scratchProjectName) return std::nullopt;
    return project;
}

std::optional<std::string> openProjectName(const std::optional<std::string>& reportedName, bool resolveRunning,
                                           const std::optional<std::string>& lastName,
                                           const std::optional<Date>& lastSeenAt, Date now, double grace)
{
    if (!resolveRunning) return std::nullopt;
    if (auto reported = confirmedOpenProjectName(reportedName)) return reported;
    // The last name passes the same rule again, so a scratch or blank name handed in as the last
    // one isn't held.
    if (!confirmedOpenProjectName(lastName) || !lastSeenAt) return std::nullopt;
    // Strictly less: with a grace of 15, a name seen 14.9 seconds ago still counts and one seen 15
    // seconds ago doesn't.
    if (std::chrono::duration<double>(now - *lastSeenAt).count() < grace) return lastName;
    return std::nullopt;
}

std::optional<std::string> ownLibraryName(const std::optional<std::string>& workspaceId,
                                          const std::optional<std::string>& connectionWorkspaceId,
                                          const std::optional<std::string>& connectionLibraryName)
{
    // Two absent ids compare equal, so the comparison alone isn't enough: the workspace id must
    // also be present and not empty.
    if (!workspaceId || workspaceId->empty() || connectionWorkspaceId != workspaceId) return std::nullopt;
    std::string library = trimmed(connectionLibraryName);
    if (library.empty()) return std::nullopt;
    return library;
}

WorkspaceSyncTarget workspaceSyncTarget(std::string_view workspaceId,
                                        const std::optional<std::string>& connectionWorkspaceId,
                                        const std::optional<std::string>& connectionLibraryName,
                                        const std::optional<std::string>& resolveDatabaseName,
                                        const std::optional<std::string>& resolveDatabaseHost, bool libraryReady)
{
    const std::string library = trimmed(connectionLibraryName);
    // The id must be present before it is dereferenced. Another workspace's connection gets the
    // same message as none at all.
    if (!connectionWorkspaceId || *connectionWorkspaceId != workspaceId || library.empty()) {
        return WorkspaceSyncTarget::blocked(
            "This workspace has no cloud Resolve library yet. Create it under Resolve Library, then create it in "
            "Resolve \u2192 Project Manager \u2192 Network (PostgreSQL, 127.0.0.1:5432).");
    }
    if (!libraryReady) {
        return WorkspaceSyncTarget::blocked(quoted(library)
                                            + " isn\u2019t set up yet. Create it in Resolve \u2192 Project Manager "
                                              "\u2192 Add Project Library \u2192 Network; Orvo finishes setup and "
                                              "syncs after that.");
    }
    const std::string database = trimmed(resolveDatabaseName);
    // Letter case counts: "Lib " matches "Lib" after trimming, "lib" doesn't. An absent database
    // name also lands here, as library isn't empty by now.
    if (database != library) {
        const std::string open = database.empty() ? "no library" : quoted(database);
        return WorkspaceSyncTarget::blocked("Resolve has " + open + " open, not this workspace\u2019s library "
                                            + quoted(library) + ". Open " + quoted(library)
                                            + " in Project Manager \u2192 Network, then sync.");
    }
    // Lowercased so that "LOCALHOST " matches; the message shows this form too, so DB.Example.com
    // appears as db.example.com.
    const std::string host = Text::lowercased(trimmed(resolveDatabaseHost));
    if (host == "127.0.0.1" || host == "localhost" || host == "::1") return WorkspaceSyncTarget::ready(library);
    return WorkspaceSyncTarget::blocked(quoted(library) + " is open from " + (host.empty() ? "an unknown host" : host)
                                        + ", not Orvo\u2019s 127.0.0.1:5432 connection. Open the 127.0.0.1 entry in "
                                          "Project Manager, then sync.");
}

} // namespace ResolveLibrarySafety
