// The MCP server's path sandbox: every path a tool receives must lie, with its links
// followed, in one of the allowed roots (the volumes root and ORVO_MCP_EXTRA_ROOTS), and
// a change in the volumes root must land on a drive mounted there; and the backup guard
// that keeps mutations off the drives of a running transfer.
#pragma once

#include "Platform/Files/RootSet.h"
#include "Platform/Mounts/MountTable.h"

#include <optional>
#include <string>
#include <vector>

namespace MCPSafety {

// The pieces of ORVO_MCP_EXTRA_ROOTS (split at ":", empty pieces dropped, used as
// written) that exist.
std::vector<std::string> extraRoots();

// The volumes root, then extraRoots(), keeping the volumes root only when it exists.
// Rebuilt on every call.
std::vector<std::string> allowedRoots();

// Whether the open folder (or its entry `name`, when one is given) is on the
// drive mounted at `top`, an entry of the volumes root: the table has a mount at `top`,
// and the folder's own mount, as its descriptor reports it, is that one or one below it.
// A folder made for a mount, or left behind by one, lies on the disk that holds the
// volumes root and is no drive.
bool isOnDrive(const std::vector<MountEntry>& table, const FileTree::Folder& folder, const std::string& name,
               const std::string& top);

// One request's view of the sandbox: the allowed roots, each opened once when the
// request starts, and the items it names, found below them. A tool decides and acts on
// the item's open folder, never on the path text again.
class Sandbox {
public:
    Sandbox();

    // The item at the path the client gave (standardized, made absolute). Reads follow
    // a link at the end of the path; mutations act on the link itself, though only on
    // one whose target lies in a root as well. Throws MCPError
    // refused when the item does not lie in an allowed root (also through a chain of
    // more than 40 links), badArgs for a path holding a NUL character or longer than the
    // system allows, failed when the folders kept changing under the lookup.
    RootSet::Item locate(const std::string& given, RootSet::LastLink last) const;

    // Refuses (MCPError refused) a change at the item when it lies below the volumes root
    // but on no drive (see isOnDrive), judged by its entry when that exists, else by the
    // folder it would be made in. The volumes root itself, and what lies in an extra root
    // inside it, are left to the other checks.
    void requireDrive(const RootSet::Item& item) const;
    // The same for a new entry at the path (resolved), to be made in the open folder.
    void requireDrive(const std::string& path, const FileTree::Folder& folder) const;

    // The first mount point strictly below the path (a card mounted in a folder of it),
    // as the mount table has it; nothing when there is none.
    std::optional<std::string> mountPointBelow(const std::string& path) const;

private:
    RootSet roots_;
    std::string volumesRoot_;                               // resolved; empty when missing
    mutable std::optional<std::vector<MountEntry>> mounts_; // read once, at the first mount test

    const std::vector<MountEntry>& mounts() const;

    void requireDrive(const std::string& path, const FileTree::Folder& folder, const std::string& name) const;
};

// The item's path, every link in it followed, when it lies in an allowed root; throws
// as Sandbox::locate.
std::string resolveAllowed(const std::string& path);

// Refuses (MCPError refused) an executed mutation while a running transfer of the main
// application involves any of the paths; dry runs are never refused. The paths are the
// tools' resolved paths, and the transfer's paths are resolved the same way before they
// are compared.
void guardMutation(const std::vector<std::string>& paths, bool dryRun);

struct TransferReport {
    bool active = false;     // a transfer is running
    bool wouldBlock = false; // and it involves one of the paths
};
TransferReport transferReport(const std::vector<std::string>& paths);

} // namespace MCPSafety
