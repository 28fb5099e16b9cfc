// Keeps part of a drive's rows in step with what is on the drive now: what the catalog
// holds below a folder, and the removal of rows whose items are gone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CatalogDatabase;

namespace CatalogReconcile {

struct KnownRow {
    std::optional<int64_t> size;
    std::optional<double> mtime;
    bool isDir = false;
};

// The drive's rows below the folder (a relative path; "" for the whole drive, without
// a root row "."), keyed by relative path; nothing when they could not all be read.
std::optional<std::map<std::string, KnownRow>> rowsBelow(
    CatalogDatabase& catalog, std::string_view driveId, std::string_view folder);

// Removes these rows of the drive with their full-text rows and media facts. Runs on
// the writer queue, inside a bulk import's transaction when one is open.
void removeRows(CatalogDatabase& catalog, std::string_view driveId, const std::vector<std::string>& relativePaths);

} // namespace CatalogReconcile
