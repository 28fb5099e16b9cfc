// Whether the camera originals a timeline refers to can be reached on this machine, and
// whether to offer proxies instead. Pure rules: callers pass in what they found (per-clip
// flags or a test for a path); nothing here touches the file system. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ResolveOriginalsAccess {

struct Clip {
    std::string path;  // the clip's media path
    bool exists = false; // whether the caller found that file
    std::string kind;  // the media kind as the caller's source names it

    bool operator==(const Clip&) const = default;
};

enum class Decision { originalsAccessible, originalsMissing, unknown };

// Only video clips with a path count (kind "video" in any letter case, the path not
// blank): none gives unknown, any missing one originalsMissing.
Decision decision(const std::vector<Clip>& clips);
// The trimmed, non-blank paths tested in order until one is missing; none: unknown,
// and the test is never called.
Decision decision(const std::vector<std::string>& sourcePaths, const std::function<bool(const std::string&)>& fileExists);
// What Resolve reports wins whenever it is known; the media manifest fills in.
Decision combined(Decision resolve, Decision manifest);
// Proxies are worth offering when the originals are not known to be reachable and
// remote proxies exist that are not here yet.
bool shouldPromptForProxies(int64_t remoteProxyCount, int64_t missingLocalProxyCount, Decision originals);
// The ids sorted and joined by "|": equal sets give equal fingerprints.
std::string packFingerprint(std::vector<std::string> ids);
// A .mp4, .mov or .mxf file in any letter case; "proxies.json" never is.
bool isProxyMediaName(std::string_view name);

} // namespace ResolveOriginalsAccess
