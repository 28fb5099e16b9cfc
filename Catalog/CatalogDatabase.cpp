#include "Catalog/CatalogDatabase.h"

#include "Catalog/CatalogHousekeeping.h"
#include "Catalog/CatalogLegacyImport.h"
#include "Catalog/CatalogNameIndex.h"
#include "Catalog/CatalogWrites.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Mounts/MountTable.h"
#include "Platform/Process/Log.h"
#include "Support/StavraSupportPaths.h"

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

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

// Failures that the next statement would meet again: the file is no catalog, cannot be
// reached, or cannot take what is written to it. A busy lock or a lack of memory passes.
bool isLasting(int code)
{
    switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_CANTOPEN:
    case SQLITE_FULL:
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return true;
    case SQLITE_IOERR:
        return code != SQLITE_IOERR_NOMEM;
    default:
        return false;
    }
}

// The byte of a write-ahead log's shared-memory file ("-shm") that every SQLite
// connection using the log holds a read lock on while it is open (the "DMS" lock of the
// unix VFS, after the eight locks at byte 120): a file nobody locks there is not in use.
constexpr off_t sqliteSharedMemoryInUseByte = 128;
// The first byte of the database file's range that every SQLite connection in
// write-ahead-log mode holds a read lock on from before it opens the log until after it
// let go of it (the SHARED lock of the unix VFS, after the pending and reserved bytes).
constexpr off_t sqliteDatabaseInUseByte = 0x40000002;

bool isSameFile(const std::optional<Files::Stamp>& a, const std::optional<Files::Stamp>& b)
{
    return a && b && a->device == b->device && a->inode == b->inode;
}

std::unique_ptr<Descriptor> holdOpen(const std::string& path)
{
    const int fd = RegularFile::openAt(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW);
    return fd >= 0 ? std::make_unique<Descriptor>(fd) : nullptr;
}

// Whether the path leads to the file held open.
bool leadsTo(const std::string& path, const std::unique_ptr<Descriptor>& held)
{
    struct stat atPath;
    struct stat open;
    return held && stat(path.c_str(), &atPath) == 0 && fstat(held->fd, &open) == 0 && atPath.st_dev == open.st_dev
        && atPath.st_ino == open.st_ino;
}

// Room freed on the disk of a catalog that lacked it which is worth trying again: well
// beyond what a log rotation or a temporary file gives back.
constexpr int64_t roomWorthRetrying = 32 << 20;

std::optional<int64_t> roomAt(const std::string& folder)
{
    const auto capacity = MountTable::capacity(folder);
    return capacity ? std::optional(capacity->available) : std::nullopt;
}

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
        openOnceLogIsGone();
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
    closeConnections();
}

void CatalogDatabase::closeConnections()
{
    writerStatements_.reset();
    if (sqlite3* read = readDB_.exchange(nullptr)) {
        SQLiteStatement::watchFailures(read, {});
        sqlite3_close_v2(read);
    }
    if (db_) {
        SQLiteStatement::watchFailures(db_, {});
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void CatalogDatabase::watchFailures(sqlite3* connection)
{
    SQLiteStatement::watchFailures(connection, [this, connection](int code) { noteFailure(connection, code); });
}

void CatalogDatabase::openUnlocked(bool upgrade)
{
    {
        const std::lock_guard guard(problemLock_);
        problem_.reset();
    }
    open();
    // A file that is no catalog gets no tables written into it, nor a line in the log
    // for each statement that fails on it: the problem says it once, to every caller.
    if (!problem() && upgrade) {
        createSchema();
    }
    concludeOpen();
}

void CatalogDatabase::open()
{
    // Serialized mode: a main-thread read without a read connection runs on the read
    // queue over this connection while the writer queue may be using it.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    leaveOutMemoryStatistics();
    if (const int result = sqlite3_open_v2(path_.c_str(), &db_, flags, nullptr); result != SQLITE_OK) {
        if (!noteFailure(db_, result)) {
            logCatalog(std::string("open failed: ") + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
        }
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    if (db_) {
        watchFailures(db_);
    }
    // The first statement reads the file: a file that is no database shows here.
    exec("PRAGMA journal_mode=WAL;");
    exec("PRAGMA synchronous=NORMAL;");
    exec("PRAGMA temp_store=MEMORY;");
    exec("PRAGMA busy_timeout=8000;");
    writerStatements_ = std::make_unique<SQLiteStatementCache>(db_);
    if (db_) {
        openReadConnection();
    }
}

void CatalogDatabase::openReadConnection()
{
    sqlite3* read = nullptr;
    if (sqlite3_open_v2(path_.c_str(), &read, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        logCatalog("read connection failed — reads share the writer connection");
        sqlite3_close_v2(read);
        return;
    }
    sqlite3_busy_timeout(read, 200);
    sqlite3_exec(read, "PRAGMA query_only=ON;", nullptr, nullptr, nullptr);
    sqlite3_exec(read, "PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr);
    // A search reads the same pages of the indexes statement after statement; with the
    // default 2 MB cache each statement reads them again through the file system.
    sqlite3_exec(read, "PRAGMA cache_size=-32768;", nullptr, nullptr, nullptr); // KiB
    watchFailures(read);
    readDB_ = read;
}

void CatalogDatabase::concludeOpen()
{
    // Every read needs the tables: a file that did not get them is no catalog, whatever
    // the open met on its way (a lack of room shows first at the schema it could not write).
    sqlite3* reader = readDB_ ? readDB_.load() : db_;
    sqlite3_stmt* probe = nullptr;
    const int probed = reader
        ? sqlite3_prepare_v2(reader, "SELECT 1 FROM drives, files, files_fts, meta LIMIT 0;", -1, &probe, nullptr)
        : SQLITE_CANTOPEN;
    sqlite3_finalize(probe);
    const bool busy = (probed & 0xff) == SQLITE_BUSY || (probed & 0xff) == SQLITE_LOCKED;
    if (probed != SQLITE_OK && !busy && !noteFailure(reader, probed) && !problem()) {
        const std::lock_guard guard(problemLock_);
        problem_ = CatalogProblem {.message = "The catalog " + path_ + " cannot be read ("
                + (reader ? sqlite3_errmsg(reader) : "no connection") + ")"};
    }
    // A file opened for reading only, because its file or folder may not be written.
    if (probed == SQLITE_OK && db_ && sqlite3_db_readonly(db_, "main") == 1) {
        noteFailure(db_, SQLITE_READONLY);
    }
    const auto stamp = Files::stamp(path_);
    const bool folderRefused = bool(Files::writeAccess(Paths::parent(path_)));
    const std::lock_guard guard(problemLock_);
    openedStamp_ = db_ ? stamp : std::nullopt;
    if (problem_) {
        problem_->readable = probed == SQLITE_OK;
        problemStamp_ = stamp;
        roomAtProblem_ = problem_->noRoom ? roomAt(Paths::parent(path_)) : std::nullopt;
        folderRefusedAtProblem_ = folderRefused;
    }
}

std::optional<CatalogProblem> CatalogDatabase::problem() const
{
    const std::lock_guard guard(problemLock_);
    return problem_;
}

bool CatalogDatabase::noteFailure(sqlite3* connection, int code)
{
    if (!isLasting(code)) {
        return false;
    }
    // The read connection is read-only by design: a write refused there is the caller's
    // mistake, not the file's state.
    if (connection && connection == readDB_ && (code & 0xff) == SQLITE_READONLY) {
        return false;
    }
    CatalogProblem found = describeFailure(connection, code);
    const auto stamp = Files::stamp(path_);
    const auto room = found.noRoom ? roomAt(Paths::parent(path_)) : std::nullopt;
    const bool folderRefused = bool(Files::writeAccess(Paths::parent(path_)));
    const std::lock_guard guard(problemLock_);
    if (!problem_) {
        problem_ = std::move(found);
        problemStamp_ = stamp;
        roomAtProblem_ = room;
        folderRefusedAtProblem_ = folderRefused;
    }
    return true;
}

CatalogProblem CatalogDatabase::describeFailure(sqlite3* connection, int code) const
{
    const std::string catalog = "The catalog " + path_;
    // A folder, a FIFO or a device: SQLite's own reason for it ("Illegal seek") says nothing.
    if (const std::string kind = RegularFile::otherKind(path_); !kind.empty()) {
        return {.message = catalog + " is " + kind + ", not a database file"};
    }
    const int error = connection ? sqlite3_system_errno(connection) : 0;
    if ((code & 0xff) == SQLITE_FULL || error == ENOSPC) {
        // Writes fail; reads too when the disk cannot even take the shared-memory file
        // that reading in write-ahead-log mode needs, which the open's probe finds out.
        return {.message = catalog + " cannot be written: no room left on its disk", .readable = true, .noRoom = true};
    }
    // Write-ahead logging writes files beside the catalog, even to read it: a folder that
    // refuses writes is the reason more often than the file itself.
    const std::error_code folderRefuses = Files::writeAccess(Paths::parent(path_));
    const std::string reason = folderRefuses ? ": " + folderRefuses.message()
        : error                              ? ": " + std::generic_category().message(error)
                                             : "";
    switch (code & 0xff) {
    case SQLITE_NOTADB:
        return {.message = catalog + " is not a database"};
    case SQLITE_CORRUPT:
        return {.message = catalog + " is damaged"};
    case SQLITE_READONLY:
        return {.message = catalog + " cannot be written" + (reason.empty() ? ": it is read-only" : reason),
            .readable = true};
    case SQLITE_IOERR:
        return {.message = catalog + " cannot be read or written" + (reason.empty() ? ": input/output error" : reason)};
    default:
        return {.message = catalog + (Files::itemExists(path_) ? " cannot be opened" : " cannot be created") + reason};
    }
}

bool CatalogDatabase::changedSinceOpen() const
{
    std::optional<Files::Stamp> stampThen;
    bool folderRefusedThen = false;
    std::optional<int64_t> roomThen;
    std::optional<Files::Stamp> opened;
    {
        const std::lock_guard guard(problemLock_);
        if (!problem_) {
            // Let go of on request: opened again at the next use.
            if (!openedStamp_) {
                return true;
            }
            opened = openedStamp_;
        } else if (waitingForLog_ || (openedStamp_ && !problem_->readable)) {
            return true;
        }
        stampThen = problemStamp_;
        folderRefusedThen = folderRefusedAtProblem_;
        roomThen = roomAtProblem_;
    }
    if (opened) {
        return !isSameFile(Files::stamp(path_), opened);
    }
    const std::string folder = Paths::parent(path_);
    if (Files::stamp(path_) != stampThen || (folderRefusedThen && !Files::writeAccess(folder))) {
        return true;
    }
    const auto room = roomThen ? roomAt(folder) : std::nullopt;
    return room && *room >= *roomThen + roomWorthRetrying;
}

void CatalogDatabase::holdingReads(const std::function<void()>& work)
{
    // No read runs on either connection meanwhile.
    auto held = std::make_shared<std::promise<void>>();
    std::future<void> isHeld = held->get_future();
    std::promise<void> release;
    readQueue_->async([held, released = release.get_future().share()] {
        held->set_value();
        released.wait();
    });
    isHeld.wait();
    work();
    release.set_value();
}

void CatalogDatabase::letGoUnlocked()
{
    std::optional<Files::Stamp> held;
    bool whole = false;
    {
        const std::lock_guard guard(problemLock_);
        held = std::exchange(openedStamp_, std::nullopt);
        whole = !problem_;
    }
    // Held before the close, which removes them when it is the last of a file still at
    // its path.
    if (held) {
        letGo_ = LetGo {.file = *held, .whole = whole, .wal = holdOpen(path_ + "-wal"), .shm = holdOpen(path_ + "-shm")};
    }
    closeConnections();
}

bool CatalogDatabase::letGo()
{
    return queue_->sync([this] {
        if (bulkImporting || inTransaction()) {
            return false;
        }
        holdingReads([this] { letGoUnlocked(); });
        // The last program to let go of a file replaced before it noticed removes its log:
        // a program that opens the catalog later could not tell it from the new file's.
        logLetGoIsGone();
        return true;
    });
}

bool CatalogDatabase::logLetGoIsGone()
{
    if (!letGo_) {
        // Holding nothing of an earlier file (the first open, or after one that failed): a
        // log beside the path that programs use while none of them has the file at the
        // path open is that of a file this one replaced (a program started after a backup
        // was put back by rename, before the agent let go of the file it replaced).
        auto shm = holdOpen(path_ + "-shm");
        if (!shm || !Files::recordLockedByAnother(shm->fd, sqliteSharedMemoryInUseByte)) {
            return true;
        }
        // A file that cannot be looked at is left to the open to tell why.
        const Descriptor file(RegularFile::openAt(AT_FDCWD, path_, O_RDONLY));
        if (file.fd >= 0 ? Files::recordLockedByAnother(file.fd, sqliteDatabaseInUseByte) : errno != ENOENT) {
            return true;
        }
        letGo_ = LetGo {.file = std::nullopt, .wal = holdOpen(path_ + "-wal"), .shm = std::move(shm)};
    }
    if (isSameFile(Files::stamp(path_), letGo_->file)) {
        return true;
    }
    const std::string wal = path_ + "-wal";
    const std::string shm = path_ + "-shm";
    const bool walLeft = leadsTo(wal, letGo_->wal);
    const bool shmLeft = leadsTo(shm, letGo_->shm);
    if (!walLeft && !shmLeft) {
        return true;
    }
    // A log without its shared memory is one that the last program to close it is
    // removing now; otherwise the shared memory tells whether the log is in use.
    // SQLite leaves the log of a file that was replaced when it closes it, and so does a
    // program killed while it held it: once nobody holds the shared memory's lock, nobody
    // uses them, and they belong to a file that is no longer there.
    if (shmLeft && !Files::recordLockedByAnother(letGo_->shm->fd, sqliteSharedMemoryInUseByte)) {
        if (walLeft) {
            unlink(wal.c_str());
        }
        unlink(shm.c_str());
        logCatalog("removed " + wal + " and " + shm + ", the log of the file that " + path_ + " replaced");
        return true;
    }
    return false;
}

bool CatalogDatabase::reopenIfChanged()
{
    if (!changedSinceOpen()) {
        return false;
    }
    const bool reopened = queue_->sync([this] {
        if (bulkImporting || inTransaction() || !changedSinceOpen()) {
            return false;
        }
        bool opened = false;
        holdingReads([&] {
            std::optional<Files::Stamp> held;
            bool unreadable = false;
            {
                const std::lock_guard guard(problemLock_);
                held = openedStamp_;
                unreadable = problem_ && !problem_->readable;
            }
            // What is held of a file is let go of before anything is opened: the log
            // beside it is that file's, and ends with it.
            if (held) {
                const bool replaced = !isSameFile(Files::stamp(path_), held);
                letGoUnlocked();
                // Its log may hold what made the file unreadable, or what a copy over it
                // made meaningless: no connection of this program writes on, and only a
                // later change of the file is worth another try.
                if (unreadable && !replaced) {
                    const std::lock_guard guard(problemLock_);
                    problemStamp_ = Files::stamp(path_);
                    return;
                }
            }
            opened = openOnceLogIsGone();
        });
        return opened;
    });
    if (reopened) {
        scheduleJSONMigrationIfNeeded();
    }
    return reopened;
}

bool CatalogDatabase::openOnceLogIsGone()
{
    if (!logLetGoIsGone()) {
        const std::lock_guard guard(problemLock_);
        waitingForLog_ = true;
        problem_ = CatalogProblem {.message = "The catalog " + path_
                + " was replaced while another program had it open: it is opened once that program"
                  " closes the file it replaced"};
        return false;
    }
    // The file let go of between uses, whole then, is opened as if it had been kept
    // open: the open's upgrades and repairs ran on it already (a repair now would rebuild
    // what another program's scan in progress builds as it ends).
    const bool resumed = letGo_ && letGo_->whole && isSameFile(Files::stamp(path_), letGo_->file);
    letGo_.reset();
    {
        const std::lock_guard guard(problemLock_);
        waitingForLog_ = false;
    }
    openUnlocked(!resumed);
    return true;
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
        // A catalog that cannot take its rows gets them once it can, after a reopen.
        if (problem() || metaFlag(CatalogLegacyImport::importedFlag)) {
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
    // A lasting failure is the catalog's problem, which its callers report where their
    // user looks; logged here it would come again with every statement.
    if (error && !noteFailure(connection, sqlite3_extended_errcode(connection))) {
        logCatalog(error);
    }
    sqlite3_free(error);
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
        // A lack of room or a failed write may have rolled it back already.
        if (inTransaction()) {
            exec("ROLLBACK;");
        }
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
