// The MCP server's path sandbox: every path a tool receives must lie, with its links
// followed, in one of the allowed roots (the volumes root and ORVO_MCP_EXTRA_ROOTS); and
// the backup guard that keeps mutations off the drives of a running transfer.
#pragma once

#include "Platform/RootSet.h"

#include <string>
#include <vector>

namespace MCPSafety {

// The volumes root, then the pieces of ORVO_MCP_EXTRA_ROOTS (split at ":", empty pieces
// dropped, used as written), keeping only those that exist. Rebuilt on every call.
std::vector<std::string> allowedRoots();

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

private:
    RootSet roots_;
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
