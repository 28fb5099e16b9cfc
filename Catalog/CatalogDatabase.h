// The catalog of drives and files: one SQLite file shared with the main application
// and the other catalog programs. A process has one writer connection on a serial
// writer queue and one read-only connection on a serial read queue; every catalog
// statement runs on the connection of the queue that runs it.
#pragma once

#include "Catalog/PendingMediaWrite.h"
#include "Catalog/SQLiteStatementCache.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/MainThread.h"
#include "Platform/Process/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

struct sqlite3;

class CatalogDatabase {
public:
    // The process's catalog in StavraSupportPaths::fileCatalogDir(), opened on first
    // use. It lives until the process exits: work may still be queued on its writer.
    static CatalogDatabase& shared();

    // A catalog in the given folder (created when missing). The open runs before the
    // constructor returns; the one-shot upgrades follow on the writer queue.
    explicit CatalogDatabase(const std::string& catalogFolder);
    // Lets queued work finish, then closes the read and the writer connection.
    ~CatalogDatabase();
    CatalogDatabase(const CatalogDatabase&) = delete;
    CatalogDatabase& operator=(const CatalogDatabase&) = delete;

    // True once the open has finished, whether or not it succeeded.
    bool isReady() const { return ready_.load(); }
    // True while the legacy catalog import runs.
    bool isMigrating() const { return migrating_.load(); }

    const std::string& path() const { return path_; }

    // Public writes run as one block on the writer queue while the caller waits; when
    // the writer is idle, on the caller's own thread (a scan makes one call per item).
    template <class F>
    auto onWrite(F&& work)
    {
        return queue_->syncInline(std::forward<F>(work));
    }

    // Background writer work (upgrades, imports, deferred writes).
    void onWriteAsync(std::function<void()> work) { queue_->async(std::move(work)); }
    void onWriteAfter(std::chrono::milliseconds delay, std::function<void()> work)
    {
        queue_->asyncAfter(delay, std::move(work));
    }

    // Public reads run as one block on the read queue; without a read connection, reads
    // off the main thread go to the writer queue instead. Reads on the main thread are
    // allowed but logged, since they hold up the main thread.
    template <class F>
    auto onRead(F&& work)
    {
        const bool onMain = isMainThread();
        if (onMain) {
            logMainThreadRead();
        }
        SerialQueue& target = (readDB_ || onMain) ? *readQueue_ : *queue_;
        return target.sync(std::forward<F>(work));
    }

    // The building blocks below are for code already running on one of the catalog's
    // queues (inside onWrite, onRead or onWriteAsync). Calling onWrite or onRead from
    // there would wait on itself.

    // The connection of the queue that runs the caller: the read connection on the read
    // queue, else the writer connection. Null when that connection is not open.
    sqlite3* currentConnection() const;

    // Runs one or more statements; SQLite's error text is logged as "[CatalogDB] ...".
    bool exec(std::string_view sql);

    // True while the current connection has a transaction open.
    bool inTransaction() const;

    // Runs `work` inside a savepoint, which nests in an open transaction such as a bulk
    // import; outside one, inside an immediate transaction, which waits for another
    // process's write lock. Rolls back everything it did when `work` returns false or the
    // release fails.
    bool withSavepoint(std::string_view name, const std::function<bool()>& work);

    // Statements kept prepared on the writer connection; only for writer-queue work.
    SQLiteStatementCache& writerStatements() { return *writerStatements_; }

    std::optional<std::string> meta(std::string_view key);
    bool setMeta(std::string_view key, std::string_view value);
    // A one-shot flag counts as set only when its value is exactly "1".
    bool metaFlag(std::string_view key) { return meta(key) == "1"; }

    // Per-process state of the catalog's operations. All but the activity deadline are
    // touched only by blocks on the writer queue, which is what keeps them consistent.

    // Between a bulk import's begin and the next end, whoever called them: inserts then
    // skip their full-text rows, which the end rebuilds per drive.
    bool bulkImporting = false;
    // Drives whose full-text repair marker the open bulk transaction has written already.
    std::set<std::string, std::less<>> fullTextRepairMarked;
    // Media facts waiting for the drain, keyed by drive id, NUL and relative path.
    std::map<std::string, PendingMediaWrite> pendingMedia;
    bool mediaDrainScheduled = false;
    // Set by the first CatalogHousekeeping::housekeepOnce() of this process.
    bool didHousekeep = false;
    // This process's own user-activity deadline, read from any thread.
    std::mutex userActiveLock;
    Date userActiveUntil = Clock::distantPast();

private:
    void open();
    void openReadConnection();
    void createSchema();
    void normalizeRootParentsUnlocked();
    void rebuildFTSWithDriveNamesUnlocked();
    void scheduleJSONMigrationIfNeeded();
    static void logMainThreadRead();

    sqlite3* db_ = nullptr;
    sqlite3* readDB_ = nullptr;
    std::unique_ptr<SerialQueue> queue_;
    std::unique_ptr<SerialQueue> readQueue_;
    std::unique_ptr<SQLiteStatementCache> writerStatements_;
    std::string path_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> migrating_{false};
};
