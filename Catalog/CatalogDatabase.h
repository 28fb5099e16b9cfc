// The catalog of drives and files: one SQLite file shared with the main application
// and the other catalog programs. A process has one writer connection on a serial
// writer queue and one read-only connection on a serial read queue; every catalog
// statement runs on the connection of the queue that runs it.
#pragma once

#include "Catalog/CatalogProblem.h"
#include "Catalog/PendingMediaWrite.h"
#include "Catalog/SQLiteStatementCache.h"
#include "Platform/Files/Descriptor.h"
#include "Platform/Files/Files.h"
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
    // constructor returns; the one-shot upgrades follow on the writer queue. A file put
    // in place while other programs still use the log of the file it replaced waits for
    // them as reopenIfChanged() says.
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

    // What keeps the catalog from being used, found by the open or by a statement that
    // failed for a lasting reason; nothing while it works. Reads of a catalog that did
    // not open still answer empty, so a caller that must not pass that off as an empty
    // catalog asks here. Any thread.
    std::optional<CatalogProblem> problem() const;

    // After a problem, opens the catalog again once what it depends on changed: the
    // path holds something else than when the problem was found (replaced, removed,
    // rewritten, given other permissions), its folder takes writes again, or room was
    // freed on its disk after a lack of room. Nothing else is tried again meanwhile; a
    // file that cannot be read is let go of at the first call (see letGo()).
    // Without a problem, opens it again when the path no longer holds the file it has
    // open (removed, or another put in its place), whose rows nobody else would see; and
    // after letGo(). A file other than the one let go of is opened only once the log
    // that one left beside it (its "-wal" and "-shm", found by name, which SQLite leaves
    // when it closes a file that was replaced) is in use by no program any more: it is
    // then removed, as read with the new file it would mix the two. While another program
    // still has the replaced file open, that is the problem; one that was killed holds
    // nothing.
    // While a transaction is open (a scan's bulk import) it leaves the reopen to a
    // later call. True when it opened the catalog again. Not from the catalog's queues.
    bool reopenIfChanged();

    // Closes the connections, so that what they hold of the file ends with them: the
    // last program to close a file writes its log into it and removes the log, and the
    // log of a file replaced meanwhile is removed once nobody uses it. Reads answer
    // nothing until reopenIfChanged() opens the catalog again. False, and nothing let go
    // of, while a transaction is open. Not from the catalog's queues.
    bool letGo();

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
    // The whole open, on the writer queue: connections, schema and upgrades unless
    // `upgrade` is false, the problem it met.
    void openUnlocked(bool upgrade);
    void open();
    void openReadConnection();
    void createSchema();
    void normalizeRootParentsUnlocked();
    void rebuildFTSWithDriveNamesUnlocked();
    void scheduleJSONMigrationIfNeeded();
    void closeConnections();
    static void logMainThreadRead();

    // Keeps the first lasting failure of a statement as the catalog's problem; true when
    // the code is such a failure.
    bool noteFailure(sqlite3* connection, int code);
    // Every failed prepared statement on the connection goes through noteFailure().
    void watchFailures(sqlite3* connection);
    // The reads the open must leave possible, tried once it ended; decides whether the
    // problem leaves the catalog readable, and what changes are worth a reopen.
    void concludeOpen();
    CatalogProblem describeFailure(sqlite3* connection, int code) const;
    bool changedSinceOpen() const;
    // Runs the work on the writer queue while the read queue waits, so that the
    // connections may change under neither.
    void holdingReads(const std::function<void()>& work);
    // Closes the connections, noting what letGo_ keeps.
    void letGoUnlocked();
    // False while the log of the file let go of is still beside the path that now holds
    // another file, in use by another program; removes it when nobody uses it. Holding
    // nothing of an earlier file, takes the log beside the path for that of a file let go
    // of when the programs that use it do not have the file at the path open.
    bool logLetGoIsGone();
    // Opens the catalog unless logLetGoIsGone() says to wait, which is then the problem.
    bool openOnceLogIsGone();

    sqlite3* db_ = nullptr;
    // Read from every thread by onRead() while a reopen may replace it.
    std::atomic<sqlite3*> readDB_ {nullptr};
    std::unique_ptr<SerialQueue> queue_;
    std::unique_ptr<SerialQueue> readQueue_;
    std::unique_ptr<SQLiteStatementCache> writerStatements_;
    std::string path_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> migrating_{false};

    mutable std::mutex problemLock_;
    std::optional<CatalogProblem> problem_;
    // What the path held when the problem was found (nothing when nothing), whether its
    // folder refused writes then (read-only, no permission), and the room left on its
    // disk then when room was lacking.
    std::optional<Files::Stamp> problemStamp_;
    bool folderRefusedAtProblem_ = false;
    std::optional<int64_t> roomAtProblem_;
    // What the path held when the connections open now were opened: the file they hold.
    std::optional<Files::Stamp> openedStamp_;
    // While another program holds the log of the file let go of (the problem says so).
    bool waitingForLog_ = false;

    // The file the connections last let go of, and the files of the log beside it then,
    // held open so that the numbers that tell them stay theirs (a number freed goes to
    // the next new file); no lock is taken on them. Only on the writer queue.
    struct LetGo {
        std::optional<Files::Stamp> file; // nothing when not known
        bool whole = false; // let go of without a problem
        std::unique_ptr<Descriptor> wal;
        std::unique_ptr<Descriptor> shm;
    };
    std::optional<LetGo> letGo_;
};
