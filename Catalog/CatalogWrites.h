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

// The stored form of a parent folder: "" for the top of a drive (nothing, "." or "/").
std::string normalizedParent(const std::optional<std::string>& parent);

// Every given value replaces the stored one, an absent one stores NULL; the last scan
// time is left alone.
void upsertDrive(CatalogDatabase& catalog, std::string_view driveId, const std::optional<std::string>& diskUUID,
    const std::optional<std::string>& serial, std::string_view name, const std::optional<std::string>& mountPath,
    std::optional<int64_t> totalSize, std::optional<int64_t> freeSpace, const std::optional<std::string>& lastSeen,
    bool connected);

// Inserts or updates one file row; outside bulk mode also replaces its full-text row.
// False when the row was not written.
bool insertFile(CatalogDatabase& catalog, std::string_view driveId, std::string_view relativePath,
    std::string_view fileName, const std::optional<std::string>& parent, std::optional<int64_t> size, bool isDir,
    std::optional<double> mtime, const std::optional<std::string>& lastSeen, bool reachable);

// The transaction takes the write lock at its start, waiting for another process's
// lock up to the busy timeout; true when a transaction is open afterwards.
bool beginTransaction(CatalogDatabase& catalog);
// True when the open transaction was committed, or none was open.
bool commit(CatalogDatabase& catalog);

// One bulk state and one transaction per process, shared by overlapping imports: the
// first end commits every caller's rows and leaves bulk mode; each end that names its
// drive rebuilds that drive's full-text rows. Until then every drive with rows of the
// import carries a marker in the catalog itself, committed with its rows, so that the
// next open rebuilds what a killed import left without full-text rows.
// The begin reports beginTransaction's result, the end whether the commit and the
// rebuild both succeeded.
bool beginBulkImport(CatalogDatabase& catalog);
bool endBulkImport(CatalogDatabase& catalog, const std::optional<std::string>& driveId);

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
bool insertFileUnlocked(CatalogDatabase& catalog, std::string_view driveId, std::string_view relativePath,
    std::string_view fileName, const std::optional<std::string>& parent, std::optional<int64_t> size, bool isDir,
    std::optional<double> mtime, const std::optional<std::string>& lastSeen, bool reachable);
std::optional<std::string> driveNameUnlocked(CatalogDatabase& catalog, std::string_view driveId);
bool beginTransactionUnlocked(CatalogDatabase& catalog);
bool commitUnlocked(CatalogDatabase& catalog);
// All or nothing: a failure keeps the drive's old full-text rows. Also clears the
// drive's repair marker.
bool rebuildFTSUnlocked(CatalogDatabase& catalog, std::string_view driveId);
// Every full-text row of every drive, and no repair marker left; inside a transaction
// or savepoint of the caller's, so that a failure keeps the old rows.
bool rebuildAllFTSUnlocked(CatalogDatabase& catalog);
// Rebuilds the full-text rows of every drive whose repair marker is set.
void repairFullTextUnlocked(CatalogDatabase& catalog);
bool deleteDriveUnlocked(CatalogDatabase& catalog, std::string_view driveId);
std::vector<DriveRow> allDriveRowsUnlocked(CatalogDatabase& catalog);

} // namespace CatalogWrites
