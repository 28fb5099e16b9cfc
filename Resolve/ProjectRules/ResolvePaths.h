// How the product names and places things around DaVinci Resolve work: deliverable
// timelines and their earlier versions, rendered files and their version labels, the
// render and media folders, the maker's shared drive and the proxies on it, and a
// MIME type for upload. Pure functions; the only file-system work is finding the home
// and data folders and following links in normalizedMediaPath.
//
// Text from the review service never leaves its path segment: names are cleaned to one
// valid file name (no separator, no NUL or other control character, never "." or "..",
// at most 255 bytes), ids must already be such a name, and a joined path that would not
// stay under its base folder gives no path.
//
// Names are matched in Unicode normalization form C, so a composed and a decomposed
// letter are one letter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ResolvePaths {

// Removes \ / : * ? " | and control characters, folds white space, trims white space and
// then dots, keeps 200 characters and 255 bytes (the extension kept); empty: fallback.
std::string sanitizeResolveFileName(std::string_view name, std::string_view fallback);
// Replaces / \ ? % * : | " < > and control characters by "-", folds white space, trims,
// keeps 120 characters; empty or dots only: "Untitled".
std::string sanitizePathSegment(std::string_view segment);

// "<name>" for versions below 2, else "<name> — v<n>".
std::string deliverableTimelineName(std::string_view deliverableName, int64_t versionNumber);
std::vector<std::string> deliverableTimelineAliases(std::string_view deliverableName, int64_t versionNumber);
// The names of earlier versions, newest first (at most the 1,000 newest, then version 1),
// each once by its trimmed, lower-cased form.
std::vector<std::string> previousDeliverableTimelineNames(std::string_view deliverableName, int64_t editVersion);
std::optional<std::string> previousDeliverableTimelineName(std::string_view deliverableName, int64_t editVersion);
bool timelineBelongsToDeliverable(std::string_view timelineName, std::string_view deliverableName);
std::string preferLocalTimelineName(const std::optional<std::string>& stored, const std::optional<std::string>& actual,
                                    std::string_view deliverableName);
int64_t resolveEditVersion(int64_t stavraVersion, bool hasReviewFeedback);

std::string buildRenderOutputName(std::string_view deliverableName, int64_t nextVersion);
// The file name without its extension (letters and digits after the last dot, one letter
// at least, so "Spot 1.5" keeps its ".5"), dashes made spaces, lower-cased, white space
// folded, in normalization form C.
std::string normalizeRenderStem(std::string_view fileName);
bool matchesRenderOutputName(std::string_view fileName, const std::optional<std::string>& expected);
// "V1" for the bare name, "V<n>" or "FINAL" for a versioned one, else nothing. The
// deliverable's name counts whole, dots and all ("Dr.Who", "Acme.com"), unless it is a
// video file's name ("Spot.mov" counts as "Spot").
std::optional<std::string> renderVersionLabel(std::string_view fileName, std::string_view deliverableName);
bool looksLikeVersionedRender(std::string_view fileName, std::string_view deliverableName);

// <home>/Stavra/Renders/<client>/<project>/<deliverable>, each name a cleaned segment.
std::optional<std::string> buildRenderFolderPath(std::string_view clientName, std::string_view projectName,
                                                 std::string_view deliverableName);
// <data folder>/STAVRA/ResolveMedia/<id>/<label>; nothing unless both are valid file names.
std::optional<std::string> mediaCacheDir(std::string_view deliverableId, std::string_view versionLabel);

// The workspace slug lower-cased when it is a plain name, else one made from the
// workspace name ("untitled" for none).
std::string stavraDriveSlug(const std::optional<std::string>& workspaceSlug,
                            const std::optional<std::string>& workspaceName);
std::string stavraDriveVolumeName(std::string_view slug);
// The drive's mount point under the volumes root.
std::string stavraDriveMountURL(std::string_view slug);
std::string stavraDriveProxyRelativePath(std::string_view client, std::string_view project, std::string_view fileName);
std::optional<std::string> stavraDriveProxyURL(std::string_view root, std::string_view client,
                                               std::string_view project, std::string_view fileName);
std::string stavraResourcesUploadRelativePath(std::string_view fileName);

// "~" expanded, "." and ".." applied, links followed.
std::string normalizedMediaPath(std::string_view path);
// The proxy of a source: by its exact path, by its normalized path, else by its file
// name without extension (the first in key order where several match).
std::optional<std::string> matchEncodedProxy(std::string_view sourcePath,
                                             const std::map<std::string, std::string>& encodedBySource);
// A proxy file name not yet in `used` (lower-cased names, extended by the call).
std::string uniqueProxyFileName(std::string_view sourcePath, std::string_view proxyURL,
                                const std::optional<std::string>& preferredName, std::set<std::string>& used);
std::string guessVideoMimeType(std::string_view path);

} // namespace ResolvePaths
