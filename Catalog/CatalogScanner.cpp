#include "Catalog/CatalogScanner.h"

#include "Catalog/CatalogActivity.h"
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogItemRule.h"
#include "Catalog/CatalogWrites.h"
#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/BoundedQueue.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/IOPriority.h"
#include "Platform/Process/Log.h"

#include <algorithm>
#include <array>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace CatalogScanner {

const std::set<std::string, std::less<>> excludedDirectoryNames = {
    ".spotlight-v100", ".spotlight-v200", ".trashes", ".fseventsd", ".temporaryitems",
    ".documentrevisions-v100", ".pkinstallsandboxmanager", ".ds_store", "lost+found", ".orvo-trash",
};
const std::set<std::string, std::less<>> packageExtensions = {
    "app", "bundle", "framework", "kext", "pkg", "mpkg", "dmg", "sparseimage", "sparsebundle", "iso",
};

namespace {

// Each try to open a batch's transaction waits out another process's write lock for
// the busy timeout (8 s); a lock held longer than all tries together ends the scan.
constexpr int batchBeginAttempts = 8;
constexpr auto pausePoll = std::chrono::seconds(1);
constexpr double rateWindowSeconds = 1.0;
constexpr double reportIntervalSeconds = 0.5;
constexpr int64_t reportEvery = 100;

double secondsBetween(Date from, Date to) { return std::chrono::duration<double>(to - from).count(); }

bool isPackageName(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0
        && packageExtensions.contains(Text::lowercased(name.substr(dot + 1)));
}

// Counts recorded rows and calls the progress handler at the pace the agent's status
// file can take: every 100 rows when half a second has passed, and at every batch.
class ProgressMeter {
public:
    ProgressMeter(const ProgressHandler& onProgress, Date start)
        : onProgress_(onProgress)
        , start_(start)
        , windowStart_(start)
    {
    }

    int64_t count() const { return count_; }

    void recorded(const std::string& relativePath)
    {
        ++count_;
        ++windowCount_;
        const Date now = Clock::now();
        const double window = secondsBetween(windowStart_, now);
        if (window >= rateWindowSeconds) {
            rate_ = static_cast<double>(windowCount_) / std::max(window, 0.01);
            windowStart_ = now;
            windowCount_ = 0;
        }
        if (count_ % reportEvery == 0 && secondsBetween(lastReport_, now) >= reportIntervalSeconds) {
            report(relativePath);
        }
    }

    void report(const std::string& relativePath)
    {
        lastReport_ = Clock::now();
        call({count_, relativePath, rate_});
    }

    void finish()
    {
        const double elapsed = std::max(secondsBetween(start_, Clock::now()), 0.01);
        call({count_, std::nullopt, static_cast<double>(count_) / elapsed});
    }

private:
    void call(const ScanProgress& progress) const
    {
        if (onProgress_) {
            onProgress_(progress);
        }
    }

    const ProgressHandler& onProgress_;
    const Date start_;
    int64_t count_ = 0;
    int64_t windowCount_ = 0;
    Date windowStart_;
    Date lastReport_ = Clock::distantPast();
    double rate_ = 0;
};

// Opens the next batch's transaction, trying again while another process's write lock
// outlasts the busy timeout, until the tries run out or the scan is cancelled.
bool beginBatch(CatalogDatabase& catalog, const std::function<bool()>& cancelled)
{
    for (int attempt = 1;; ++attempt) {
        if (CatalogWrites::beginTransaction(catalog)) {
            return true;
        }
        if (attempt == batchBeginAttempts || cancelled()) {
            return false;
        }
    }
}

// A pause asked for keeps the scan here, checking again every second, until it is
// lifted or the scan is cancelled.
void waitWhilePaused(const PauseHandler& shouldPause, const std::function<bool()>& cancelled)
{
    if (!shouldPause || !shouldPause()) {
        return;
    }
    while (shouldPause() && !cancelled()) {
        std::this_thread::sleep_for(pausePoll);
    }
}

// Rows per hand-over from the walk to the writes, and hand-overs the walk may run ahead.
// A batch is a whole number of chunks, so batch boundaries fall between chunks.
constexpr size_t chunkSize = 100;
constexpr size_t chunksAhead = 32;
static_assert(batchSize % chunkSize == 0);

// Between batches the scan keeps the write lock only for microseconds, too short for a
// writer of another process whose busy handler sleeps between its tries. So once every
// writerTurnEvery of writing the scan leaves the lock free for writerTurn, longer than
// SQLite's own busy handler ever sleeps: a waiting writer gets in within that time.
class WriterTurns {
public:
    void giveWayIfDue()
    {
        const Date now = Clock::now();
        if (now - lastTurn_ < writerTurnEvery) {
            return;
        }
        std::this_thread::sleep_for(writerTurn);
        lastTurn_ = Clock::now();
    }

private:
    Date lastTurn_ = Clock::now();
};

} // namespace

bool isExcludedName(std::string_view name)
{
    const auto excluded = [](std::string_view lowered) {
        return excludedDirectoryNames.contains(lowered)
            || std::any_of(excludedPrefixes.begin(), excludedPrefixes.end(),
                [&](std::string_view prefix) { return lowered.starts_with(prefix); });
    };
    // Every item of a scan is asked about, and nearly every name is ASCII: those are
    // lowered here, in place, without the Unicode case mapping that costs more than all
    // the rest of an item's decision. Other names take the Unicode way, since some of
    // them lower to ASCII (the Kelvin sign lowers to "k").
    std::array<char, 64> buffer;
    if (name.size() <= buffer.size()
        && std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::transform(name.begin(), name.end(), buffer.begin(),
            [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return excluded(std::string_view(buffer.data(), name.size()));
    }
    return excluded(Text::lowercased(name));
}

ScanOutcome scanVolume(CatalogDatabase& catalog, std::string_view driveId, const std::string& root,
                       const ProgressHandler& onProgress, const PauseHandler& shouldPause,
                       const CancelHandler& isCancelled, const WholeHandler& endedWhole)
{
    const LowIOPriority lowPriority;
    const Date start = Clock::now();
    const std::string lastSeen = Iso8601::formatUTC(start, false);
    // Relative paths come from the walk itself, so a root reached through a link still
    // gives paths below the root.
    DirectoryWalker walker(root);
    if (!walker.isOpen()) {
        return ScanOutcome::unreadable;
    }
    const auto cancelled = [&] { return isCancelled && isCancelled(); };

    // The walk runs on a thread of its own, a few chunks ahead of the writes, so that
    // reading the drive and writing the catalog overlap.
    // A row's relative path is the walk's own (the scan starts at the drive's root), so
    // progress reports it as it stands.
    BoundedQueue<std::vector<CatalogItemRule::Row>> walked(chunksAhead);
    CatalogItemRule rule;
    bool rootGone = false;
    std::thread walking([&] {
        const LowIOPriority walkerPriority;
        std::vector<CatalogItemRule::Row> chunk;
        while (const WalkItem* item = walker.next()) {
            auto row = rule.decide(*item);
            if (!row) {
                if (item->kind == ItemKind::directory) {
                    walker.skipDescendants();
                }
                continue;
            }
            if (row->isDir && isPackageName(item->name)) {
                walker.skipDescendants();
            }
            chunk.push_back(std::move(*row));
            if (chunk.size() == chunkSize && !walked.push(std::exchange(chunk, {}))) {
                break;
            }
        }
        if (!chunk.empty()) {
            walked.push(std::move(chunk));
        }
        // Checked before anything else happens: the walk ends early, and silently, when
        // the drive is unplugged under it.
        rootGone = !walker.rootIsPresent();
        walked.close();
    });

    // A row that cannot be written ends the scan: a drive stamped as scanned with rows
    // missing would never be scanned again.
    bool writeFailed = !CatalogWrites::beginBulkImport(catalog) && !beginBatch(catalog, cancelled);
    ProgressMeter progress(onProgress, start);
    WriterTurns turns;
    while (!writeFailed && !cancelled()) {
        std::optional<std::vector<CatalogItemRule::Row>> chunk = walked.pop();
        if (!chunk) {
            break;
        }
        // A cancel stops the scan before the next item is recorded.
        size_t wanted = 0;
        while (wanted < chunk->size() && (wanted == 0 || !cancelled())) {
            ++wanted;
        }
        // One writer block per chunk: other writers of this process take their turns
        // between chunks.
        const size_t written = catalog.onWrite([&] {
            for (size_t i = 0; i < wanted; ++i) {
                const CatalogItemRule::Row& row = (*chunk)[i];
                if (!CatalogWrites::insertFileUnlocked(catalog, driveId, row.relativePath, row.fileName, row.parent,
                        row.size, row.isDir, row.mtime, lastSeen, true)) {
                    return i;
                }
            }
            return wanted;
        });
        for (size_t i = 0; i < written; ++i) {
            progress.recorded((*chunk)[i].relativePath);
        }
        if (written < chunk->size()) {
            writeFailed = written < wanted;
            break;
        }

        if (progress.count() % batchSize == 0) {
            // Commit, wait, and only then begin the next batch: an open transaction would
            // let every other write of this process hold the file's write lock through an
            // unbounded pause, and the main application's writes would time out.
            if (!CatalogWrites::commit(catalog)) {
                writeFailed = true;
                break;
            }
            progress.report(chunk->back().relativePath);
            waitWhilePaused(shouldPause, cancelled);
            CatalogActivity::waitUntilUserIdle(catalog, cancelled);
            if (cancelled()) {
                CatalogWrites::beginTransaction(catalog); // for the end of the import to commit
                break;
            }
            turns.giveWayIfDue();
            writeFailed = !beginBatch(catalog, cancelled);
        }
    }
    walked.close();
    walking.join();
    // The writes end after the walk: a drive unplugged meanwhile counts as unplugged
    // during the scan too.
    rootGone = rootGone || !walker.rootIsPresent();

    progress.finish();
    writeFailed = !CatalogWrites::endBulkImport(catalog, std::string(driveId)) || writeFailed;
    if (const auto skipped = rule.unsafeNamesSummary()) {
        Log::stderrLine("[CatalogDB] Scan " + *skipped);
    }
    // Not a finished scan: no last-scan time, so the drive is scanned again.
    if (rootGone) {
        return ScanOutcome::interrupted;
    }
    if (writeFailed) {
        Log::stderrLine("[CatalogDB] Scan of " + std::string(driveId) + " stopped after "
            + std::to_string(progress.count()) + " rows: the catalog could not be written");
        return ScanOutcome::failed;
    }
    // Asked before the stamp, never after it: a stamp set and taken back would stay for
    // good were the program killed in between.
    if (endedWhole && !endedWhole()) {
        return ScanOutcome::interrupted;
    }
    CatalogWrites::markDriveScanned(catalog, driveId);
    return ScanOutcome::scanned;
}

ScanOutcome scanVolume(CatalogDatabase& catalog, std::string_view driveId, const std::string& root,
                       const CountHandler& onProgress)
{
    return scanVolume(catalog, driveId, root, [&](const ScanProgress& progress) {
        if (onProgress) {
            onProgress(progress.count);
        }
    });
}

} // namespace CatalogScanner
