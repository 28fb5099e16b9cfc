#include "OrvoMediaMCP/MCPSafety.h"

#include "CatalogCore/TransferActivity.h"
#include "OrvoMediaMCP/MCPError.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace MCPSafety {
namespace {

bool existsFollowingLinks(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

std::string absoluteStandardized(const std::string& path)
{
    std::string standardized = Paths::standardize(path);
    if (standardized.empty() || standardized.front() != '/') {
        char cwd[PATH_MAX];
        standardized = Paths::standardize(Paths::join(getcwd(cwd, sizeof cwd) ? cwd : "/", standardized));
    }
    return standardized;
}

std::string resolvedAbsolute(const std::string& path) { return Paths::resolveLinks(absoluteStandardized(path)); }

// A root as the comparison sees it: links followed, and a trailing "/" kept when it was
// written with one (such a root admits what lies below it, not itself).
std::string resolvedRoot(const std::string& root)
{
    std::string resolved = resolvedAbsolute(root);
    if (root.ends_with('/') && !resolved.ends_with('/')) {
        resolved += '/';
    }
    return resolved;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

} // namespace

std::vector<std::string> allowedRoots()
{
    std::vector<std::string> candidates{Paths::volumesRoot()};
    const char* extra = std::getenv("ORVO_MCP_EXTRA_ROOTS");
    for (std::string_view rest = extra ? extra : ""; !rest.empty();) {
        const size_t colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        if (!piece.empty()) {
            candidates.emplace_back(piece);
        }
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    std::vector<std::string> roots;
    for (auto& candidate : candidates) {
        if (existsFollowingLinks(candidate)) {
            roots.push_back(std::move(candidate));
        }
    }
    return roots;
}

std::string resolveAllowed(const std::string& path)
{
    // The system calls would stop at a NUL and act on a shorter path than the one checked.
    if (path.find('\0') != std::string::npos) {
        throw MCPError::badArgs("Paths may not contain NUL characters.");
    }
    bool complete = false;
    const std::string resolved = Paths::resolveLinks(absoluteStandardized(path), &complete);
    for (const auto& root : complete ? allowedRoots() : std::vector<std::string>{}) {
        if (Paths::isAtOrBelow(resolved, resolvedRoot(root))) {
            return resolved;
        }
    }
    throw MCPError::refused(path + " is outside the allowed roots (" + joined(allowedRoots())
                            + " — none). This server only operates on media volumes.");
}

void guardMutation(const std::vector<std::string>& paths, bool dryRun)
{
    if (dryRun || !TransferActivity::isBusy()) {
        return;
    }
    std::vector<std::string> involved;
    for (const auto& path : paths) {
        if (TransferActivity::involves(path)) {
            involved.push_back(path);
        }
    }
    if (involved.empty()) {
        return;
    }
    const size_t listed = std::min<size_t>(involved.size(), 3);
    std::string message = "Orvo is running a backup involving "
        + joined(std::vector<std::string>(involved.begin(), involved.begin() + static_cast<ptrdiff_t>(listed)));
    if (involved.size() > 3) {
        message += " (+" + std::to_string(involved.size() - 3) + " more)";
    }
    throw MCPError::refused(message + ". File moves would fight it for drive bandwidth — retry when the transfer finishes.");
}

TransferReport transferReport(const std::vector<std::string>& paths)
{
    const auto beacon = TransferActivity::snapshot();
    if (!beacon) {
        return {};
    }
    const bool involved = std::any_of(paths.begin(), paths.end(),
                                      [&](const std::string& path) { return TransferActivity::involves(path, *beacon); });
    return {true, involved};
}

bool isAllowedRoot(const std::string& resolvedPath)
{
    for (const auto& root : allowedRoots()) {
        if (resolvedPath == resolvedAbsolute(root)) {
            return true;
        }
    }
    return false;
}

} // namespace MCPSafety
