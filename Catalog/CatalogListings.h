// Listing and duplicate queries over the catalog's files: folder sizes, one folder's
// entries, every file below a folder, and entries that look like another copy of a
// package or a file. Each runs as one read while the caller waits. Folder arguments are
// stored relative paths, with "", "." and "/" all meaning the top of the drive.
#pragma once

#include "Catalog/FileRow.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CatalogDatabase;

namespace CatalogListings {

// Every direct subfolder of `parent` with the bytes of the reachable files anywhere
// below it (0 when there are none).
std::map<std::string, uint64_t> folderSizes(
    CatalogDatabase& catalog, std::string_view driveId, const std::optional<std::string>& parent);

// The entries directly in `parent`: folders first, then by name ignoring ASCII case.
std::vector<FileRow> listDirectory(
    CatalogDatabase& catalog, std::string_view driveId, const std::optional<std::string>& parent, bool reachableOnly);

struct FlattenedListing {
    std::vector<FileRow> rows;
    bool truncated = false; // more than `limit` files lie below the folder
};

// The files at every depth below `parent`, by name ignoring ASCII case, at most `limit`.
FlattenedListing listFlattened(CatalogDatabase& catalog, std::string_view driveId,
    const std::optional<std::string>& parent, bool reachableOnly, int64_t limit = 15000);

// Entries named like the package, or lying inside a folder so named, on any drive;
// reachable ones first, then folders, then by path.
std::vector<FileRow> findPackageDuplicates(CatalogDatabase& catalog, std::string_view packageName,
    const std::optional<std::string>& excludingDriveId, const std::optional<std::string>& excludingRelativePath,
    int64_t limit = 40);

// Files of the same name (ignoring ASCII case) and, when given, the same size.
std::vector<FileRow> findDuplicates(CatalogDatabase& catalog, std::string_view fileName,
    std::optional<int64_t> fileSize, const std::optional<std::string>& excludingDriveId,
    const std::optional<std::string>& excludingRelativePath, int64_t limit = 40);

// Reachable files matching any of the (name, size) pairs, outside the excluded drive.
std::vector<FileRow> nameSizeHits(CatalogDatabase& catalog, const std::optional<std::string>& excludingDriveId,
    const std::vector<std::pair<std::string, int64_t>>& pairs);

} // namespace CatalogListings
