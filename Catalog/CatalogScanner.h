// Walks one mounted volume and records every file and folder in the catalog under one
// drive id, as a single bulk import in transactions of 1000 rows: progress through a
// callback, pause and cancel through callbacks, backing off while the user is active.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

class CatalogDatabase;

struct ScanProgress {
    int64_t count = 0;                      // rows recorded so far
    std::optional<std::string> currentPath; // relative path of the row just recorded; none at the end
    double filesPerSecond = 0;
};

namespace CatalogScanner {

// Folder and file names never recorded nor entered, compared in lower case.
extern const std::set<std::string, std::less<>> excludedDirectoryNames;
// Name beginnings never recorded (lower case), the product's own scratch items.
inline constexpr std::array<std::string_view, 2> excludedPrefixes = {".orvo-speed-test-", ".__orvo"};
// Folders with these extensions (lower case) are recorded but not entered.
extern const std::set<std::string, std::less<>> packageExtensions;
// Rows per catalog transaction.
inline constexpr int64_t batchSize = 1000;
// Room for the writers of other programs: after a batch, once this much time has passed
// since the last turn, the scan leaves the write lock free for a turn. Waiting writers of
// this process get in between any two hand-overs of rows, and the user's activity holds
// the scan at every batch.
inline constexpr std::chrono::milliseconds writerTurnEvery {2000};
inline constexpr std::chrono::milliseconds writerTurn {120};

enum class ScanOutcome {
    scanned,     // the walk ended (also by cancel): rows kept, full-text rebuilt, last-scan time set
    interrupted, // the root vanished during the walk (unplugged), or the walk was not whole
                 // by the caller's word: rows kept, no last-scan time
    unreadable,  // the root could not be walked: nothing written
    failed,      // a catalog write failed (another process held the write lock too long, the
                 // disk is full ...): the rows written so far are kept, no last-scan time
};

using ProgressHandler = std::function<void(const ScanProgress&)>;
using CountHandler = std::function<void(int64_t count)>;
// Any reason asks the scan to pause at the next batch boundary.
using PauseHandler = std::function<std::optional<std::string>()>;
using CancelHandler = std::function<bool()>;
// Asked once the walk has ended, right before the drive would be stamped: false means
// the walk did not see the drive it was started for (its mount left the path, the
// program is stopping), and the scan ends interrupted, never stamped.
using WholeHandler = std::function<bool()>;

// Runs on the caller's thread, which must not be one of the catalog's queues; the
// callbacks are called on it too.
ScanOutcome scanVolume(CatalogDatabase& catalog, std::string_view driveId, const std::string& root,
                       const ProgressHandler& onProgress = {}, const PauseHandler& shouldPause = {},
                       const CancelHandler& isCancelled = {}, const WholeHandler& endedWhole = {});
// The same scan, reporting only the count of rows recorded, never paused nor cancelled.
ScanOutcome scanVolume(CatalogDatabase& catalog, std::string_view driveId, const std::string& root,
                       const CountHandler& onProgress);

// True for names the scan and the landed-file walk never record (lower-cased test).
bool isExcludedName(std::string_view name);

} // namespace CatalogScanner
