#include "Catalog/CatalogDatabase.h"

#include "Catalog/CatalogHousekeeping.h"
#include "Catalog/CatalogLegacyImport.h"
#include "Catalog/CatalogNameIndex.h"
#include "Catalog/CatalogWrites.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/Log.h"
#include "Support/StavraSupportPaths.h"

#include <sqlite3.h>

namespace {

constexpr const char* schemaStatements[] = {
    "CREATE TABLE IF NOT EXISTS drives ("
    " drive_id TEXT PRIMARY KEY, disk_uuid TEXT, serial_number TEXT, name TEXT NOT NULL,"
    " mount_path TEXT, total_size INTEGER, free_space INTEGER, last_seen_at TEXT,"
    " last_scan_at TEXT, is_connected INTEGER DEFAULT 0);",
    "CREATE TABLE IF NOT EXISTS files ("
    " drive_id TEXT NOT NULL, relative_path TEXT NOT NULL, file_name TEXT NOT NULL,"
    " parent_directory TEXT, file_size INTEGER, is_directory INTEGER DEFAULT 0, mtime REAL,"
    " last_seen_at TEXT, reachable INTEGER DEFAULT 0, PRIMARY KEY (drive_id, relative_path));",
    "CREATE VIRTUAL TABLE IF NOT EXISTS files_fts USING fts5("
    "drive_id UNINDEXED, relative_path UNINDEXED, file_name, path_text);",
    "CREATE INDEX IF NOT EXISTS idx_files_drive ON files(drive_id);",
    "CREATE INDEX IF NOT EXISTS idx_files_name_size ON files(file_name COLLATE NOCASE, file_size);",
    "CREATE INDEX IF NOT EXISTS idx_files_parent ON files(drive_id, parent_directory);",
    "CREATE INDEX IF NOT EXISTS idx_drives_uuid ON drives(disk_uuid);",
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT);",
    "CREATE TABLE IF NOT EXISTS file_media ("
    " drive_id TEXT NOT NULL, relative_path TEXT NOT NULL, duration_seconds REAL,"
    " start_timecode TEXT, width INTEGER, height INTEGER, frame_rate REAL, probed_at TEXT,"
    " PRIMARY KEY (drive_id, relative_path));",
    "CREATE INDEX IF NOT EXISTS idx_file_media_drive ON file_media(drive_id);",
};

constexpr std::string_view rootParentFlag = "root_parent_normalized";
constexpr std::string_view driveNameFlag = "fts_includes_drive_name";

// SQLite keeps its memory statistics under one process-wide lock, taken for every
// allocation and release; nothing here reads them, and a scan makes dozens of
// allocations per row. Only possible before SQLite's first use in the process.
void leaveOutMemoryStatistics()
{
    static const bool once = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)once;
}

void logCatalog(std::string_view message) { Log::stderrLine("[CatalogDB] " + std::string(message)); }

} // namespace

CatalogDatabase& CatalogDatabase::shared()
{
    // Never destroyed: writer work may still be queued while the process exits.
    static CatalogDatabase* instance = new CatalogDatabase(StavraSupportPaths::fileCatalogDir());
    return *instance;
}

CatalogDatabase::CatalogDatabase(const std::string& catalogFolder)
    : queue_(std::make_unique<SerialQueue>("com.stavra.orvo.catalog-db"))
    , readQueue_(std::make_unique<SerialQueue>("com.stavra.orvo.catalog-db.read"))
{
    Files::createDirectories(catalogFolder);
    path_ = Paths::join(catalogFolder, "orvo-catalog.sqlite");
    queue_->sync([this] {
        open();
        createSchema();
        ready_ = true;
    });
    // Queued behind the drive-name upgrade, when the open queued one.
    scheduleJSONMigrationIfNeeded();
}

CatalogDatabase::~CatalogDatabase()
{
    // Joining the queues lets every queued block finish before the connections close.
    queue_.reset();
    readQueue_.reset();
    writerStatements_.reset();
    if (readDB_) {
        sqlite3_close_v2(readDB_);
    }
    if (db_) {
        sqlite3_close_v2(db_);
    }
}

void CatalogDatabase::open()
{
    // Serialized mode: a main-thread read without a read connection runs on the read
    // queue over this connection while the writer queue may be using it.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    leaveOutMemoryStatistics();
    if (sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        logCatalog(std::string("open failed: ") + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    exec("PRAGMA journal_mode=WAL;");
    exec("PRAGMA synchronous=NORMAL;");
    exec("PRAGMA temp_store=MEMORY;");
    exec("PRAGMA busy_timeout=8000;");
    writerStatements_ = std::make_unique<SQLiteStatementCache>(db_);
    openReadConnection();
}

void CatalogDatabase::openReadConnection()
{
    if (sqlite3_open_v2(path_.c_str(), &readDB_, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr)
        != SQLITE_OK) {
        logCatalog("read connection failed — reads share the writer connection");
        sqlite3_close_v2(readDB_);
        readDB_ = nullptr;
        return;
    }
    sqlite3_busy_timeout(readDB_, 200);
    sqlite3_exec(readDB_, "PRAGMA query_only=ON;", nullptr, nullptr, nullptr);
    sqlite3_exec(readDB_, "PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr);
}

void CatalogDatabase::createSchema()
{
    for (const char* statement : schemaStatements) {
        exec(statement);
    }
    normalizeRootParentsUnlocked();
    CatalogNameIndex::prepareUnlocked(*this);
    if (!metaFlag(driveNameFlag)) {
        // Queued behind the open so the catalog is usable while the rebuild runs.
        queue_->async([this] { rebuildFTSWithDriveNamesUnlocked(); });
    }
    // Bulk imports that ended without their rebuild (the process was killed) left rows
    // that search cannot find by their words.
    queue_->async([this] { CatalogWrites::repairFullTextUnlocked(*this); });
    // Every open, in every process: ignored drives go and duplicates fold together before
    // the catalog reports ready.
    CatalogHousekeeping::purgeIgnoredDrivesUnlocked(*this);
    CatalogHousekeeping::collapseDuplicateDrivesUnlocked(*this);
}

void CatalogDatabase::normalizeRootParentsUnlocked()
{
    if (metaFlag(rootParentFlag)) {
        return;
    }
    withSavepoint("root_parent_normalized", [this] {
        return exec("UPDATE files SET parent_directory = '' WHERE parent_directory = '.' OR parent_directory IS NULL;")
            && setMeta(rootParentFlag, "1");
    });
}

void CatalogDatabase::rebuildFTSWithDriveNamesUnlocked()
{
    // One savepoint: a failure (busy, disk full) keeps the old rows and leaves the flag
    // unset, so the next open tries again instead of leaving search empty.
    withSavepoint("fts_includes_drive_name", [this] {
        return CatalogWrites::rebuildAllFTSUnlocked(*this) && setMeta(driveNameFlag, "1");
    });
}

void CatalogDatabase::scheduleJSONMigrationIfNeeded()
{
    // Other writes queue up behind the import; reads go on and see each committed batch.
    // The destructor lets the import finish before the connections close.
    queue_->async([this] {
        if (metaFlag(CatalogLegacyImport::importedFlag)) {
            return;
        }
        migrating_ = true;
        CatalogLegacyImport::importUnlocked(*this, Paths::parent(path_));
        migrating_ = false;
    });
}

sqlite3* CatalogDatabase::currentConnection() const
{
    if (readQueue_ && readQueue_->isCurrent() && readDB_) {
        return readDB_;
    }
    return db_;
}

bool CatalogDatabase::exec(std::string_view sql)
{
    sqlite3* connection = currentConnection();
    if (!connection) {
        return false;
    }
    char* error = nullptr;
    const int result = sqlite3_exec(connection, std::string(sql).c_str(), nullptr, nullptr, &error);
    if (error) {
        logCatalog(error);
        sqlite3_free(error);
    }
    return result == SQLITE_OK;
}

bool CatalogDatabase::inTransaction() const
{
    sqlite3* connection = currentConnection();
    return connection && !sqlite3_get_autocommit(connection);
}

bool CatalogDatabase::withSavepoint(std::string_view name, const std::function<bool()>& work)
{
    if (!currentConnection()) {
        return false;
    }
    if (!inTransaction()) {
        // Outside a transaction, one that takes the write lock at its start, waiting for
        // another process's lock like every write: a deferred one reads first and then
        // fails at once when it cannot upgrade.
        if (!exec("BEGIN IMMEDIATE;")) {
            return false;
        }
        if (work() && exec("COMMIT;")) {
            return true;
        }
        exec("ROLLBACK;");
        return false;
    }
    const std::string quoted = std::string("\"").append(name).append("\"");
    if (!exec("SAVEPOINT " + quoted + ";")) {
        return false;
    }
    if (work() && exec("RELEASE " + quoted + ";")) {
        return true;
    }
    exec("ROLLBACK TO " + quoted + ";");
    exec("RELEASE " + quoted + ";");
    return false;
}

std::optional<std::string> CatalogDatabase::meta(std::string_view key)
{
    SQLiteStatement statement(currentConnection(), "SELECT value FROM meta WHERE key = ?;");
    statement.bind(1, key);
    if (statement.nextRow()) {
        return statement.optionalText(0);
    }
    return std::nullopt;
}

bool CatalogDatabase::setMeta(std::string_view key, std::string_view value)
{
    SQLiteStatement statement(currentConnection(), "INSERT OR REPLACE INTO meta(key,value) VALUES(?,?);");
    statement.bind(1, key).bind(2, value);
    return statement.run();
}

// Repeats on every refresh, so it is kept at debug priority.
void CatalogDatabase::logMainThreadRead() { Log::debugLine("[CatalogDB] catalog read on the main thread — the main thread waits for it"); }
