// Keeps part of a drive's rows in step with what is on the drive now: what the catalog
// holds below a folder, the removal of rows whose items are gone, and taking back a
// scan stamp that a scan stopped short of its end must not leave.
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
// a root row "."), keyed by relative path.
std::map<std::string, KnownRow> rowsBelow(CatalogDatabase& catalog, std::string_view driveId, std::string_view folder);

// Removes these rows of the drive with their full-text rows and media facts. Runs on
// the writer queue, inside a bulk import's transaction when one is open.
void removeRows(CatalogDatabase& catalog, std::string_view driveId, const std::vector<std::string>& relativePaths);

// Clears the drive's last-scan time, so that the drive is scanned again when it is next
// recognised.
void clearScanStamp(CatalogDatabase& catalog, std::string_view driveId);

} // namespace CatalogReconcile
