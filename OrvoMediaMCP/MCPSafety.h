// The MCP server's path sandbox: every path a tool receives must lie, with its links
// followed, in one of the allowed roots (the volumes root and ORVO_MCP_EXTRA_ROOTS).
#pragma once

#include <string>
#include <vector>

namespace MCPSafety {

// The volumes root, then the pieces of ORVO_MCP_EXTRA_ROOTS (split at ":", empty pieces
// dropped, used as written), keeping only those that exist. Rebuilt on every call.
std::vector<std::string> allowedRoots();

// The path standardized, made absolute and with every link followed (dangling ones
// too), when that lies in an allowed root; tools act on this resolved path, not on the
// text they were given. A path whose links cannot all be followed (a chain past 40
// links) is refused. Throws MCPError refused otherwise, and badArgs for a path holding
// a NUL character.
std::string resolveAllowed(const std::string& path);

// Refuses (MCPError refused) an executed mutation while a running transfer of the main
// application involves any of the paths; dry runs are never refused.
void guardMutation(const std::vector<std::string>& paths, bool dryRun);

struct TransferReport {
    bool active = false;     // a transfer is running
    bool wouldBlock = false; // and it involves one of the paths
};
TransferReport transferReport(const std::vector<std::string>& paths);

// Whether the resolved path is one of the allowed roots itself.
bool isAllowedRoot(const std::string& resolvedPath);

} // namespace MCPSafety
