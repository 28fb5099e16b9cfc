/*
 * Judges, from facts the caller supplies, whether camera originals are reachable and whether
 * proxies should be offered. Both decision overloads drop entries that don't count, answer unknown
 * when none is left and stop at the first missing file. combined merges two such answers into one,
 * the form shouldPromptForProxies takes.
 */
#include "Resolve/ProjectRules/ResolveOriginalsAccess.h"

#include "Platform/Formats/Text.h"

#include <algorithm>

namespace ResolveOriginalsAccess {

Decision decision(const std::vector<Clip>& clips)
{
    bool anyVideo = false;
    for (const Clip& clip : clips) {
        // kind isn't trimmed, so "video " is passed over. A clip skipped here can't make the
        // answer originalsMissing, even when its file is absent.
        if (Text::lowercased(clip.kind) != "video" || Text::trim(clip.path).empty()) continue;
        if (!clip.exists) return Decision::originalsMissing;
        anyVideo = true;
    }
    return anyVideo ? Decision::originalsAccessible : Decision::unknown;
}

Decision decision(const std::vector<std::string>& sourcePaths, const std::function<bool(const std::string&)>& fileExists)
{
    std::vector<std::string> paths;
    for (const std::string& path : sourcePaths) {
        std::string trimmed = Text::trim(path);
        if (!trimmed.empty()) paths.push_back(std::move(trimmed));
    }
    if (paths.empty()) return Decision::unknown;
    for (const std::string& path : paths) {
        if (!fileExists(path)) return Decision::originalsMissing;
    }
    return Decision::originalsAccessible;
}

Decision combined(Decision resolve, Decision manifest)
{
    return resolve == Decision::unknown ? manifest : resolve;
}

bool shouldPromptForProxies(int64_t remoteProxyCount, int64_t missingLocalProxyCount, Decision originals)
{
    return originals != Decision::originalsAccessible && remoteProxyCount > 0 && missingLocalProxyCount > 0;
}

std::string packFingerprint(std::vector<std::string> ids)
{
    // ids was taken by value, so sorting doesn't reorder a list the caller keeps.
    std::sort(ids.begin(), ids.end());
    std::string fingerprint;
    for (const std::string& id : ids) {
        // Comparing addresses finds the first element. Comparing texts would also drop the
        // separator between repeated ids, where "a" twice gives "a|a".
        if (&id != &ids.front()) fingerprint += '|';
        fingerprint += id;
    }
    return fingerprint;
}

bool isProxyMediaName(std::string_view name)
{
    const std::string lowered = Text::lowercased(name);
    if (lowered == "proxies.json") return false;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
    // Cutting the folders off first keeps the dot in "dir.mov/file" from starting an extension.
    const std::string_view fileName = std::string_view(lowered).substr(lowered.rfind('/') + 1);
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = fileName.substr(dot + 1);
    return extension == "mp4" || extension == "mov" || extension == "mxf";
}

} // namespace ResolveOriginalsAccess
