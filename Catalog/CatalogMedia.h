// The media metadata queue: probed media facts of files are parked in memory when they
// are reported and written to `file_media` by a drain on the writer queue, only while
// the user is idle and never waiting on another process's lock. Pending facts live in
// memory only: what is still pending when the process ends is lost.
#pragma once

#include "Catalog/FileMediaRow.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CatalogDatabase;

namespace CatalogMedia {

// Returns at once. A newer report for the same file replaces one not yet written, and
// an absent value overwrites a stored one.
void upsertMedia(CatalogDatabase& catalog, std::string driveId, std::string relativePath,
    std::optional<double> durationSeconds, std::optional<std::string> startTimecode, std::optional<int64_t> width,
    std::optional<int64_t> height, std::optional<double> frameRate);

// The stored facts of the given paths of one drive, keyed by relative path; paths
// without facts are missing from the map.
std::map<std::string, FileMediaRow> media(
    CatalogDatabase& catalog, const std::string& driveId, const std::vector<std::string>& relativePaths);

} // namespace CatalogMedia
