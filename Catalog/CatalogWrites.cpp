#include "Catalog/CatalogWrites.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogNameIndex.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/Log.h"

#include <sqlite3.h>

namespace CatalogWrites {

namespace {

// Fills files_fts from the files rows `f` that a WHERE clause appended by the caller
// selects; the path text is the name, the path and the drive's name, blank-separated.
constexpr std::string_view ftsRowsFromFilesSQL
    = "INSERT INTO files_fts(drive_id, relative_path, file_name, path_text)"
      " SELECT f.drive_id, f.relative_path, f.file_name,"
      " f.file_name || ' ' || f.relative_path || ' ' || COALESCE(d.name, '')"
      " FROM files f LEFT JOIN drives d ON d.drive_id = f.drive_id";

// A drive's full-text rows, found through the full-text table's own content table, which
// holds the drive id as a plain column: a filter on the full-text table itself would
// read every row of every drive through the full-text engine.
constexpr std::string_view deleteDriveFullTextSQL
    = "DELETE FROM files_fts WHERE rowid IN (SELECT id FROM files_fts_content WHERE c0 = ?);";

// The meta key "<prefix><drive id>" = "1" marks a drive whose rows a bulk import has
// committed without their full-text rows.
constexpr std::string_view repairMarkerPrefix = "fts_rebuild_pending:";
constexpr std::string_view clearRepairMarkerSQL = "DELETE FROM meta WHERE key = 'fts_rebuild_pending:' || ?;";

// A bulk import writes rows in path order but places them in indexes by name and by
// parent all over the table: with SQLite's usual 2 MB page cache every row then reads its
// index pages back from the file, and the cost per row grows with the catalog. The cache
// goes back to the usual size when the import ends, so the memory is held only meanwhile.
constexpr std::string_view bulkImportCacheSQL = "PRAGMA cache_size=-262144;"; // KiB
constexpr std::string_view usualCacheSQL = "PRAGMA cache_size=-2000;";

} // namespace

std::string normalizedParent(const std::optional<std::string>& parent)
{
    if (!parent || *parent == "." || *parent == "/") {
        return {};
    }
    return *parent;
}

void upsertDrive(CatalogDatabase& catalog, std::string_view driveId, const std::optional<std::string>& diskUUID,
    const std::optional<std::string>& serial, std::string_view name, const std::optional<std::string>& mountPath,
    std::optional<int64_t> totalSize, std::optional<int64_t> freeSpace, const std::optional<std::string>& lastSeen,
    bool connected)
{
    catalog.onWrite([&] {
        upsertDriveUnlocked(catalog, driveId, diskUUID, serial, name, mountPath, totalSize, freeSpace, lastSeen,
            connected);
    });
}

bool insertFile(CatalogDatabase& catalog, std::string_view driveId, std::string_view relativePath,
    std::string_view fileName, const std::optional<std::string>& parent, std::optional<int64_t> size, bool isDir,
    std::optional<double> mtime, const std::optional<std::string>& lastSeen, bool reachable)
{
    return catalog.onWrite([&] {
        return insertFileUnlocked(catalog, driveId, relativePath, fileName, parent, size, isDir, mtime, lastSeen, reachable);
    });
}

void upsertDriveUnlocked(CatalogDatabase& catalog, std::string_view driveId,
    const std::optional<std::string>& diskUUID, const std::optional<std::string>& serial, std::string_view name,
    const std::optional<std::string>& mountPath, std::optional<int64_t> totalSize, std::optional<int64_t> freeSpace,
    const std::optional<std::string>& lastSeen, bool connected)
{
    SQLiteStatement statement(catalog.currentConnection(),
        "INSERT INTO drives(drive_id, disk_uuid, serial_number, name, mount_path, total_size, free_space,"
        " last_seen_at, is_connected) VALUES(?,?,?,?,?,?,?,?,?)"
        " ON CONFLICT(drive_id) DO UPDATE SET disk_uuid=excluded.disk_uuid,"
        " serial_number=excluded.serial_number, name=excluded.name, mount_path=excluded.mount_path,"
        " total_size=excluded.total_size, free_space=excluded.free_space,"
        " last_seen_at=excluded.last_seen_at, is_connected=excluded.is_connected;");
    statement.bind(1, driveId)
        .bind(2, diskUUID)
        .bind(3, serial)
        .bind(4, name)
        .bind(5, mountPath)
        .bind(6, totalSize)
        .bind(7, freeSpace)
        .bind(8, lastSeen)
        .bind(9, connected ? 1 : 0);
    statement.step();
}

bool insertFileUnlocked(CatalogDatabase& catalog, std::string_view driveId, std::string_view relativePath,
    std::string_view fileName, const std::optional<std::string>& parent, std::optional<int64_t> size, bool isDir,
    std::optional<double> mtime, const std::optional<std::string>& lastSeen, bool reachable)
{
    // Kept prepared: a scan records every item through these statements. An insert that
    // may abort part way (an upsert, whose update branch writes the name index) makes
    // SQLite copy every page it touches into a statement journal first; an insert that
    // ignores conflicts needs none, and only a row already there takes the update. The
    // texts stay the caller's until the statements go back to the cache.
    const auto bindRow = [&](SQLiteStatement& statement) {
        statement.bindUncopied(1, driveId)
            .bindUncopied(2, relativePath)
            .bindUncopied(3, fileName)
            .bindUncopied(4, parent)
            .bind(5, size)
            .bind(6, isDir ? 1 : 0)
            .bind(7, mtime)
            .bindUncopied(8, lastSeen)
            .bind(9, reachable ? 1 : 0);
    };
    SQLiteStatement add(catalog.writerStatements(),
        "INSERT OR IGNORE INTO files(drive_id, relative_path, file_name, parent_directory, file_size,"
        " is_directory, mtime, last_seen_at, reachable) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9);");
    bindRow(add);
    if (!add.run()) {
        return false;
    }
    if (sqlite3_changes(catalog.currentConnection()) == 0) {
        SQLiteStatement update(catalog.writerStatements(),
            "UPDATE files SET file_name=?3, parent_directory=?4, file_size=?5, is_directory=?6, mtime=?7,"
            " last_seen_at=?8, reachable=?9 WHERE drive_id=?1 AND relative_path=?2;");
        bindRow(update);
        if (!update.run() || sqlite3_changes(catalog.currentConnection()) == 0) {
            return false;
        }
    }
    if (catalog.bulkImporting) {
        // The marker goes into every transaction that holds rows of the drive: another
        // process's open may have repaired the drive and cleared it meanwhile.
        if (catalog.fullTextRepairMarked.contains(driveId)) {
            return true;
        }
        SQLiteStatement mark(catalog.currentConnection(), "INSERT OR REPLACE INTO meta(key, value) VALUES(?, '1');");
        mark.bind(1, std::string(repairMarkerPrefix) + std::string(driveId));
        if (!mark.run()) {
            return false;
        }
        catalog.fullTextRepairMarked.emplace(driveId);
        return true;
    }
    SQLiteStatement remove(
        catalog.writerStatements(), "DELETE FROM files_fts WHERE drive_id=? AND relative_path=?;");
    remove.bind(1, driveId).bind(2, relativePath);
    const bool removed = remove.run();
    const std::string pathText = std::string(fileName) + " " + std::string(relativePath) + " "
        + driveNameUnlocked(catalog, driveId).value_or("");
    SQLiteStatement insert(catalog.writerStatements(),
        "INSERT INTO files_fts(drive_id, relative_path, file_name, path_text) VALUES(?,?,?,?);");
    insert.bind(1, driveId).bind(2, relativePath).bind(3, fileName).bind(4, pathText);
    return insert.run() && removed;
}

bool beginTransaction(CatalogDatabase& catalog)
{
    return catalog.onWrite([&] { return beginTransactionUnlocked(catalog); });
}

bool commit(CatalogDatabase& catalog)
{
    return catalog.onWrite([&] { return commitUnlocked(catalog); });
}

bool beginTransactionUnlocked(CatalogDatabase& catalog)
{
    catalog.fullTextRepairMarked.clear();
    // An immediate transaction waits for another process's write lock here, where a
    // failure loses nothing; a deferred one would meet it at its first write.
    catalog.exec("BEGIN IMMEDIATE;");
    return catalog.inTransaction();
}

bool commitUnlocked(CatalogDatabase& catalog)
{
    catalog.fullTextRepairMarked.clear();
    // Without an open transaction every row was committed as it was written.
    const bool open = catalog.inTransaction();
    return catalog.exec("COMMIT;") || !open;
}

bool beginBulkImport(CatalogDatabase& catalog)
{
    return catalog.onWrite([&] {
        catalog.bulkImporting = true;
        catalog.exec(bulkImportCacheSQL);
        return beginTransactionUnlocked(catalog);
    });
}

bool endBulkImport(CatalogDatabase& catalog, const std::optional<std::string>& driveId)
{
    return catalog.onWrite([&] {
        const bool committed = commitUnlocked(catalog);
        catalog.bulkImporting = false;
        const bool rebuilt = !driveId || rebuildFTSUnlocked(catalog, *driveId);
        // The import's rows join the name index in one statement; until then search
        // tests them one by one.
        CatalogNameIndex::drainPendingUnlocked(catalog);
        catalog.exec(usualCacheSQL);
        return rebuilt && committed;
    });
}

void rebuildFTS(CatalogDatabase& catalog, std::string_view driveId)
{
    catalog.onWrite([&] { rebuildFTSUnlocked(catalog, driveId); });
}

void markDriveScanned(CatalogDatabase& catalog, std::string_view driveId)
{
    const std::string now = Iso8601::formatUTC(Clock::now(), false);
    catalog.onWrite([&] {
        SQLiteStatement statement(catalog.currentConnection(), "UPDATE drives SET last_scan_at=? WHERE drive_id=?;");
        statement.bind(1, now).bind(2, driveId);
        statement.step();
    });
}

void deleteDrive(CatalogDatabase& catalog, std::string_view driveId)
{
    catalog.onWrite([&] { deleteDriveUnlocked(catalog, driveId); });
}

std::vector<DriveRow> allDrives(CatalogDatabase& catalog)
{
    return catalog.onRead([&] { return allDriveRowsUnlocked(catalog); });
}

std::optional<std::string> driveNameUnlocked(CatalogDatabase& catalog, std::string_view driveId)
{
    SQLiteStatement statement(catalog.currentConnection(), "SELECT name FROM drives WHERE drive_id = ? LIMIT 1;");
    statement.bind(1, driveId);
    return statement.nextRow() ? statement.optionalText(0) : std::nullopt;
}

namespace {

// Runs each statement with the drive id as its one parameter, inside one savepoint, so
// a failing statement takes back what the earlier ones did.
bool runForDrive(CatalogDatabase& catalog, std::string_view savepoint, std::initializer_list<std::string_view> sql,
    std::string_view driveId)
{
    return catalog.withSavepoint(savepoint, [&] {
        for (std::string_view text : sql) {
            SQLiteStatement statement(catalog.currentConnection(), text);
            statement.bind(1, driveId);
            if (!statement.run()) {
                return false;
            }
        }
        return true;
    });
}

} // namespace

bool rebuildFTSUnlocked(CatalogDatabase& catalog, std::string_view driveId)
{
    const std::string refill = std::string(ftsRowsFromFilesSQL) + " WHERE f.drive_id=?;";
    return runForDrive(catalog, "rebuild_fts",
        {deleteDriveFullTextSQL, refill, clearRepairMarkerSQL}, driveId);
}

bool rebuildAllFTSUnlocked(CatalogDatabase& catalog)
{
    return catalog.exec("DELETE FROM files_fts;") && catalog.exec(std::string(ftsRowsFromFilesSQL) + ";")
        && catalog.exec("DELETE FROM meta WHERE substr(key, 1, " + std::to_string(repairMarkerPrefix.size())
            + ") = '" + std::string(repairMarkerPrefix) + "';");
}

void repairFullTextUnlocked(CatalogDatabase& catalog)
{
    std::vector<std::string> driveIds;
    {
        SQLiteStatement marked(catalog.currentConnection(),
            "SELECT substr(key, ?) FROM meta WHERE substr(key, 1, ?) = ? AND value = '1';");
        marked.bind(1, static_cast<int64_t>(repairMarkerPrefix.size() + 1))
            .bind(2, static_cast<int64_t>(repairMarkerPrefix.size()))
            .bind(3, repairMarkerPrefix);
        while (marked.nextRow()) {
            driveIds.push_back(marked.text(0));
        }
    }
    for (const std::string& driveId : driveIds) {
        if (rebuildFTSUnlocked(catalog, driveId)) {
            Log::stderrLine("[CatalogDB] Rebuilt the full-text rows of " + driveId + " after an unfinished import");
        }
    }
}

bool deleteDriveUnlocked(CatalogDatabase& catalog, std::string_view driveId)
{
    return runForDrive(catalog, "delete_drive",
        {deleteDriveFullTextSQL, "DELETE FROM file_media WHERE drive_id=?;",
            "DELETE FROM files WHERE drive_id=?;", "DELETE FROM drives WHERE drive_id=?;", clearRepairMarkerSQL},
        driveId);
}

std::vector<DriveRow> allDriveRowsUnlocked(CatalogDatabase& catalog)
{
    SQLiteStatement statement(catalog.currentConnection(),
        "SELECT drive_id, disk_uuid, name, mount_path, total_size, free_space, last_seen_at,"
        " is_connected, last_scan_at FROM drives ORDER BY name;");
    std::vector<DriveRow> rows;
    while (statement.nextRow()) {
        rows.push_back(DriveRow {
            .driveId = statement.text(0),
            .diskUUID = statement.optionalText(1),
            .name = statement.text(2),
            .mountPath = statement.optionalText(3),
            .totalSize = statement.optionalInt64(4),
            .freeSpace = statement.optionalInt64(5),
            .lastSeen = statement.optionalText(6),
            .lastScanAt = statement.optionalText(8),
            .connected = statement.int64(7) != 0,
        });
    }
    return rows;
}

} // namespace CatalogWrites
