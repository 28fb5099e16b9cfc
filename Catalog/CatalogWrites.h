// Writes of drives and files, the bulk-import mode a scan writes through, and the upkeep
// of the full-text rows that search reads. Public operations run as one block on the
// writer queue (allDrives on the read queue); the "Unlocked" forms are for code already
// running on a catalog queue.
#pragma once

#include "Catalog/DriveRow.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CatalogDatabase;

namespace CatalogWrites {

// Fills files_fts from the files rows `f` that a WHERE clause appended by the caller
// selects; the path text is the name, the path and the drive's name, blank-separated.
inline constexpr std::string_view ftsRowsFromFilesSQL
    = "INSERT INTO files_fts(drive_id, relative_path, file_name, path_text)"
      " SELECT f.drive_id, f.relative_path, f.file_name,"
      " f.file_name || ' ' || f.relative_path || ' ' || COALESCE(d.name, '')"
      " FROM files f LEFT JOIN drives d ON d.drive_id = f.drive_id";

// The stored form of a parent folder: "" for the top of a drive (nothing, "." or "/").
std::string normalizedParent(const std::optional<std::string>& parent);

// Every given value replaces the stored one, an absent one stores NULL; the last scan
// time is left alone.
void upsertDrive(CatalogDatabase& catalog, std::string_view driveId, const std::optional<std::string>& diskUUID,
    const std::optional<std::string>& serial, std::string_view name, const std::optional<std::string>& mountPath,
    std::optional<int64_t> totalSize, std::optional<int64_t> freeSpace, const std::optional<std::string>& lastSeen,
    bool connected);

// Inserts or updates one file row; outside bulk mode also replaces its full-text row.
void insertFile(CatalogDatabase& catalog, std::string_view driveId, std::string_view relativePath,
    std::string_view fileName, const std::optional<std::string>& parent, std::optional<int64_t> size, bool isDir,
    std::optional<double> mtime, const std::optional<std::string>& lastSeen, bool reachable);

void beginTransaction(CatalogDatabase& catalog);
void commit(CatalogDatabase& catalog);

// One bulk state and one transaction per process, shared by overlapping imports: the
// first end commits every caller's rows and leaves bulk mode; each end that names its
// drive rebuilds that drive's full-text rows.
void beginBulkImport(CatalogDatabase& catalog);
void endBulkImport(CatalogDatabase& catalog, const std::optional<std::string>& driveId);

void rebuildFTS(CatalogDatabase& catalog, std::string_view driveId);
// Stamps the drive's last scan time with now (UTC, whole seconds).
void markDriveScanned(CatalogDatabase& catalog, std::string_view driveId);
// Removes the drive with its files, full-text rows and media facts, all or nothing.
void deleteDrive(CatalogDatabase& catalog, std::string_view driveId);
// Every drive, ordered by name (byte order).
std::vector<DriveRow> allDrives(CatalogDatabase& catalog);

void upsertDriveUnlocked(CatalogDatabase& catalog, std::string_view driveId,
    const std::optional<std::string>& diskUUID, const std::optional<std::string>& serial, std::string_view name,
    const std::optional<std::string>& mountPath, std::optional<int64_t> totalSize, std::optional<int64_t> freeSpace,
    const std::optional<std::string>& lastSeen, bool connected);
void insertFileUnlocked(CatalogDatabase& catalog, std::string_view driveId, std::string_view relativePath,
    std::string_view fileName, const std::optional<std::string>& parent, std::optional<int64_t> size, bool isDir,
    std::optional<double> mtime, const std::optional<std::string>& lastSeen, bool reachable);
std::optional<std::string> driveNameUnlocked(CatalogDatabase& catalog, std::string_view driveId);
// All or nothing: a failure keeps the drive's old full-text rows.
bool rebuildFTSUnlocked(CatalogDatabase& catalog, std::string_view driveId);
bool deleteDriveUnlocked(CatalogDatabase& catalog, std::string_view driveId);
std::vector<DriveRow> allDriveRowsUnlocked(CatalogDatabase& catalog);

} // namespace CatalogWrites
