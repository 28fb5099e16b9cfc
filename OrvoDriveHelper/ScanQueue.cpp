#include "OrvoDriveHelper/ScanQueue.h"

#include "Catalog/CatalogActivity.h"
#include "Catalog/CatalogDatabase.h"
#include "CatalogCore/DriveHelperConfig.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/TransferActivity.h"
#include "OrvoDriveHelper/DriveHold.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/Log.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr std::string_view logCategory = "drive-helper";
constexpr const char* watchingText = "Watching for drives";
constexpr auto deferralDelay = 60s;
constexpr size_t shownPathLimit = 80;

void log(const std::string& line)
{
    Log::info(logCategory, line);
}

std::optional<std::string> shownPath(const std::optional<std::string>& path)
{
    if (!path || path->empty()) {
        return std::nullopt;
    }
    if (Text::graphemeCount(*path) > shownPathLimit) {
        return "…" + Text::lastGraphemes(*path, shownPathLimit - 1);
    }
    return path;
}

} // namespace

ScanQueue::ScanQueue(Context context)
    : context_(std::move(context))
{
}

std::string ScanQueue::backupReason(const std::string& name)
{
    return "Backup in progress — " + name + " will index when it finishes";
}

void ScanQueue::onLoop(std::function<void()> work)
{
    context_.loop.post([lifetime = context_.lifetime, work = std::move(work)] {
        if (!lifetime->gone) {
            work();
        }
    });
}

std::vector<std::string> ScanQueue::queuedNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : pendingScans_) {
        names.push_back(entry.volume.name);
    }
    for (const auto& entry : deferredScans_) {
        names.push_back(entry.volume.name);
    }
    return names;
}

void ScanQueue::publishQueue()
{
    auto names = queuedNames();
    const std::lock_guard guard(namesLock_);
    publishedNames_ = std::move(names);
}

void ScanQueue::enqueueScan(const DriveVolume& volume, const std::string& driveId)
{
    if (!scanning_) {
        scan(volume, driveId);
        return;
    }
    // Queued already: from the mount it is at now, since one it has left is not scanned.
    const auto queued = std::find_if(pendingScans_.begin(), pendingScans_.end(),
        [&](const auto& entry) { return entry.driveId == driveId; });
    if (queued != pendingScans_.end()) {
        queued->volume = volume;
        return;
    }
    pendingScans_.push_back({volume, driveId});
    publishQueue();
    reportQueue();
}

void ScanQueue::reportQueue()
{
    const auto names = queuedNames();
    if (names.empty()) {
        return;
    }
    const DriveHelperSnapshot status = DriveHelperStatus::load();
    if (status.phase != DriveHelperPhase::scanning || !status.volumeName || !status.driveId) {
        return;
    }
    DriveHelperStatus::scanning(*status.volumeName, *status.driveId, status.filesScanned, status.currentPath, names,
        status.filesPerSecond, status.scanStartedAt);
}

void ScanQueue::mountLeft(const std::string& path)
{
    if (scanning_ && scanningPath_ == path) {
        scanMountLeft_ = true;
    }
}

void ScanQueue::deferScan(const DriveVolume& volume, const std::string& driveId, const std::string& reason)
{
    std::erase_if(deferredScans_, [&](const auto& entry) { return entry.driveId == driveId; });
    deferredScans_.push_back({volume, driveId, Clock::now() + deferralDelay});
    publishQueue();
    log("Deferred scan of " + volume.name + ": " + reason);
    DriveHelperStatus::deferred(volume.name, reason, queuedNames());
    context_.notify("Orvo will index " + volume.name + " later", reason);
}

void ScanQueue::retryDeferred()
{
    // While the catalog cannot be used, nothing is scanned; the agent's status says why.
    if (deferredScans_.empty() || context_.catalog.problem()) {
        return;
    }
    const Date now = Clock::now();
    std::vector<DeferredScan> due;
    std::erase_if(deferredScans_, [&](const DeferredScan& entry) {
        if (entry.notBefore <= now) {
            due.push_back(entry);
            return true;
        }
        return false;
    });
    if (due.empty()) {
        return;
    }
    publishQueue();
    for (const auto& entry : due) {
        if (!context_.isMounted(entry.volume)) {
            log("Dropped deferred scan of " + entry.volume.name + ": no longer mounted");
            context_.lookAgain(entry.volume);
            continue;
        }
        if (DriveHold::heldByTransferOrPause(entry.volume.path())) {
            deferScan(entry.volume, entry.driveId, "Backup still running — " + entry.volume.name + " stays queued");
        } else {
            log("Retrying deferred scan of " + entry.volume.name);
            enqueueScan(entry.volume, entry.driveId);
        }
    }
}

void ScanQueue::drainQueue()
{
    retryDeferred();
    if (scanning_ || context_.catalog.problem()) {
        return;
    }
    if (DriveHelperStatus::loadControl().paused) {
        DriveHelperStatus::deferred(std::nullopt, "Scans paused — resume in the drive status center", queuedNames());
        return;
    }
    while (!pendingScans_.empty()) {
        const QueuedScan next = pendingScans_.front();
        pendingScans_.erase(pendingScans_.begin());
        publishQueue();
        // Unplugged while it waited: nothing to tell the user.
        if (!context_.isMounted(next.volume)) {
            log("Dropped pending scan of " + next.volume.name + ": no longer mounted");
            context_.lookAgain(next.volume);
            continue;
        }
        if (DriveHold::heldByTransferOrPause(next.volume.path())) {
            deferScan(next.volume, next.driveId, backupReason(next.volume.name));
            drainQueue();
        } else {
            scan(next.volume, next.driveId);
        }
        return;
    }
    if (deferredScans_.empty()) {
        DriveHelperStatus::watching(watchingText);
    }
}

void ScanQueue::scan(const DriveVolume& volume, const std::string& driveId)
{
    if (scanning_) {
        enqueueScan(volume, driveId);
        return;
    }
    // Its pending entry, when it had one, is served by this scan.
    if (std::erase_if(pendingScans_, [&](const auto& entry) { return entry.driveId == driveId; }) > 0) {
        publishQueue();
    }
    scanning_ = true;
    scanningDriveId_ = driveId;
    scanningPath_ = volume.path();
    scanningName_ = volume.name;
    scanMountLeft_ = false;
    scanStartedAt_ = Clock::now();
    const std::string startText = Iso8601::formatUTC(scanStartedAt_, true);
    DriveHelperStatus::scanning(volume.name, driveId, 0, std::nullopt, queuedNames(), std::nullopt, startText);
    log("Scanning " + volume.name);
    context_.runInBackground([this, volume, driveId, startText] { scanWorker(volume, driveId, startText); });
}

void ScanQueue::endScan()
{
    scanning_ = false;
    scanningDriveId_.reset();
    scanningPath_.clear();
    scanningName_.clear();
}

void ScanQueue::scanWorker(const DriveVolume& volume, const std::string& driveId, const std::string& startText)
{
    const std::shared_ptr<AgentLifetime> lifetime = context_.lifetime;
    const std::string name = volume.name;
    const std::string path = volume.path();
    CatalogDatabase& catalog = context_.catalog;
    CatalogActivity::waitUntilUserIdle(catalog, [&lifetime] { return lifetime->gone.load(); });

    if (!lifetime->gone && DriveHold::heldByTransferOrPause(path)) {
        onLoop([this, volume, driveId] {
            endScan();
            deferScan(volume, driveId, backupReason(volume.name));
            drainQueue();
        });
        return;
    }

    int64_t lastCount = 0;
    Date lastWrite = Clock::distantPast();
    bool cancelled = false;
    bool quitting = false;
    const auto onProgress = [&](const ScanProgress& progress) {
        lastCount = progress.count;
        const Date now = Clock::now();
        if ((now - lastWrite < 1s && progress.currentPath) || lifetime->gone) {
            return;
        }
        lastWrite = now;
        std::vector<std::string> queued;
        {
            const std::lock_guard guard(namesLock_);
            queued = publishedNames_;
        }
        DriveHelperStatus::scanning(name, driveId, progress.count, shownPath(progress.currentPath), queued,
            progress.filesPerSecond, startText);
    };
    const auto shouldPause = [&]() -> std::optional<std::string> {
        if (lifetime->gone) {
            return std::nullopt;
        }
        if (DriveHelperStatus::loadControl().paused) {
            return "Paused from Orvo — resume in the drive status center";
        }
        if (DriveHelperConfig::load().pauseDuringTransfers && TransferActivity::involves(path)) {
            return "Paused — card backup in progress";
        }
        return std::nullopt;
    };
    const auto isCancelled = [&] {
        if (lifetime->gone) {
            quitting = true;
            return true;
        }
        if (scanMountLeft_) {
            return true;
        }
        if (DriveHelperStatus::loadControl().cancelDriveId == driveId) {
            cancelled = true;
            return true;
        }
        return false;
    };
    // The mount the scan was decided for is still at its path, and was all along.
    const auto mountStayed = [&] { return !scanMountLeft_ && context_.atMountRoot(volume, [](const std::string&) {}); };
    // Stopped because the agent quits, or not the whole drive as it was decided for: the
    // rows so far are committed, but the drive is not stamped, so it is scanned again.
    const auto endedWhole = [&] { return !lifetime->gone && mountStayed(); };
    CatalogScanner::ScanOutcome outcome = CatalogScanner::ScanOutcome::unreadable;
    bool started = false;
    {
        // One bulk import at a time: a landed-file walk waits for the scan.
        const std::lock_guard import(lifetime->imports);
        // The scan reads the mount it was decided for, through its root held open: never
        // a card or a bare folder that took its path meanwhile.
        started = context_.atMountRoot(volume, [&](const std::string& root) {
            outcome = context_.scanVolume(catalog, driveId, root, onProgress, shouldPause, isCancelled, endedWhole);
        });
    }

    if (quitting || lifetime->gone) {
        log("Scan of " + name + " stopped: the drive helper is quitting");
        return;
    }
    const bool stayed = started && mountStayed();
    DriveHelperStatus::clearCancel();
    const std::string count = std::to_string(lastCount);
    const bool dropped = !started || (outcome == CatalogScanner::ScanOutcome::unreadable && !stayed);
    if (dropped) {
        // Unplugged before its scan could begin: scanned when it is back, and nothing to
        // tell the user.
        log("Scan of " + name + " dropped: " + name + " is no longer mounted (" + count + " items)");
        DriveHelperStatus::watching(watchingText);
    } else if (outcome != CatalogScanner::ScanOutcome::scanned) {
        const std::string message =
            outcome == CatalogScanner::ScanOutcome::interrupted ? "Scan of " + name + " interrupted — " + name + " was disconnected"
            : outcome == CatalogScanner::ScanOutcome::failed    ? "Scan of " + name + " failed — the catalog could not be written"
                                                                : "Scan of " + name + " failed — the drive could not be read";
        DriveHelperStatus::finished(name, driveId, lastCount, message);
        context_.notify("Orvo scan stopped", message);
        log(message + " (" + count + " items)");
    } else {
        const std::string message = cancelled ? "Scan of " + name + " cancelled" : "Indexed " + name + " — " + count + " items";
        DriveHelperStatus::finished(name, driveId, lastCount, message);
        if (cancelled) {
            context_.notify("Orvo scan cancelled", name + " was left partially indexed.");
        } else {
            context_.notify("Orvo indexed " + name, count + " items in the catalog");
        }
        log("Finished scan of " + name + " (" + count + " items)");
    }
    onLoop([this, volume, dropped] {
        // Unless a refresh saw the mount go, none may see it come back: the same mount
        // back at its path is no change to the listing.
        if (dropped && !scanMountLeft_) {
            context_.lookAgain(volume);
        }
        endScan();
        drainQueue();
    });
}
