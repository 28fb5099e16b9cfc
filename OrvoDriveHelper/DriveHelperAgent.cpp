#include "OrvoDriveHelper/DriveHelperAgent.h"

#include "Catalog/CatalogActivity.h"
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogHousekeeping.h"
#include "Catalog/CatalogWrites.h"
#include "CatalogCore/DiskIdentity.h"
#include "CatalogCore/DriveHelperConfig.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/DriveRecognition.h"
#include "CatalogCore/DriveVolumes.h"
#include "CatalogCore/LandedEvents.h"
#include "CatalogCore/TransferActivity.h"
#include "Platform/DirectoryWalker.h"
#include "Platform/Files.h"
#include "Platform/IdleInhibitor.h"
#include "Platform/Iso8601.h"
#include "Platform/Log.h"
#include "Platform/Paths.h"
#include "Platform/Text.h"
#include "Platform/UserNotifications.h"
#include "Support/StavraSupportPaths.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

constexpr std::string_view logCategory = "drive-helper";
constexpr const char* watchingText = "Watching for drives";
constexpr auto uuidCacheLifetime = 60s;
constexpr size_t uuidCacheLimit = 64;
constexpr auto deferralDelay = 60s;
constexpr double quietPeriod = 15.0;
constexpr int64_t walkRowLimit = 10000;
constexpr size_t walkJournalLimit = 2000;
constexpr int64_t walkNotifyAbove = 499;
constexpr size_t shownPathLimit = 80;

void log(const std::string& line)
{
    Log::info(logCategory, line);
}

std::string isoNow()
{
    return Iso8601::formatUTC(Clock::now(), true);
}

std::string backupReason(const std::string& name)
{
    return "Backup in progress — " + name + " will index when it finishes";
}

// The settings ask scans to wait for transfers, and the user's pause or a transfer
// involving the path holds.
bool heldByTransferOrPause(const std::string& path)
{
    return DriveHelperConfig::load().pauseDuringTransfers
        && (DriveHelperStatus::loadControl().paused || TransferActivity::involves(path));
}

// A folder's record as the agent describes one it was told about but did not list.
DriveVolume volumeAt(const std::string& path, bool isNetwork)
{
    return DriveVolume{.url = path, .name = Paths::lastComponent(path), .isNetwork = isNetwork};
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

DriveHelperAgent::Options DriveHelperAgent::systemOptions(Options options)
{
    if (!options.listVolumes) {
        options.listVolumes = [] { return DriveVolumes::mounted(false); };
    }
    if (!options.volumeUUID) {
        options.volumeUUID = DiskIdentity::volumeUUID;
    }
    if (!options.notify) {
        options.notify = [](const std::string& title, const std::string& body) { UserNotifications::show(title, body); };
    }
    if (!options.scanVolume) {
        options.scanVolume = [](auto&&... args) { return CatalogScanner::scanVolume(args...); };
    }
    return options;
}

DriveHelperAgent::DriveHelperAgent(MainLoop& loop, CatalogDatabase& catalog)
    : DriveHelperAgent(loop, catalog, Options{})
{
}

DriveHelperAgent::DriveHelperAgent(MainLoop& loop, CatalogDatabase& catalog, Options options)
    : loop_(loop)
    , catalog_(catalog)
    , options_(systemOptions(std::move(options)))
    , watcher_(loop, options_.watcher)
{
}

DriveHelperAgent::~DriveHelperAgent()
{
    shared_->gone = true;
    for (const auto timer : timers_) {
        loop_.cancelTimer(timer);
    }
    for (const auto timer : settleWork_) {
        loop_.cancelTimer(timer);
    }
    mountMonitor_.reset();
    waitForBackgroundWork();
}

void DriveHelperAgent::onLoop(std::function<void()> work)
{
    loop_.post([this, shared = shared_, work = std::move(work)] {
        if (!shared->gone) {
            work();
        }
    });
}

void DriveHelperAgent::runInBackground(std::function<void()> work)
{
    background_.remove_if([](std::future<void>& done) { return done.wait_for(0s) == std::future_status::ready; });
    background_.push_back(std::async(std::launch::async, std::move(work)));
}

void DriveHelperAgent::waitForBackgroundWork()
{
    for (auto& work : background_) {
        work.wait();
    }
    background_.clear();
}

// MARK: start-up and volume tracking

void DriveHelperAgent::start()
{
    if (options_.holdIdleInhibitor) {
        activity_ = std::make_unique<IdleInhibitor>(
            "OrvoDriveHelper", "Orvo drive recognition and catalog scanning", std::string(logCategory));
    }
    Files::removeStaleTemporaries(StavraSupportPaths::primaryRoot()); // left by a kill mid-write
    CatalogHousekeeping::purgeOriginDrives(catalog_);
    CatalogHousekeeping::collapseDuplicateDrives(catalog_);
    refresh(false, std::nullopt);
    for (const auto& volume : options_.listVolumes()) {
        recognizeAndMaybeScan(volume);
    }
    // A scan started or deferred above has written its own status already, which this
    // must not overwrite.
    if (!scanning_ && deferredScans_.empty()) {
        DriveHelperStatus::watching(watchingText);
    }
    log("Orvo drive helper started");

    const auto every = [this](std::chrono::seconds interval, std::function<void()> fire) {
        timers_.push_back(loop_.addRepeatingTimer(interval, [shared = shared_, fire = std::move(fire)] {
            if (!shared->gone) {
                fire();
            }
        }));
    };
    every(10s, [this] { refresh(true, std::nullopt); });
    // Also starts pending scans that a pause held back when no scan is left to end and
    // start them.
    every(60s, [this] {
        if (!scanning_ && !pendingScans_.empty()) {
            drainQueue();
        } else {
            retryDeferred();
        }
    });
    updateWatchedRoots(options_.listVolumes());
    every(5s, [this] { drainWatchEvents(); });

    if (options_.followMounts) {
        mountMonitor_ = std::make_unique<MountMonitor>(
            loop_, [this](const std::vector<MountEvent>& events) { handleMountEvents(events); });
    }
}

void DriveHelperAgent::handleMountEvents(const std::vector<MountEvent>& events)
{
    for (const auto& event : events) {
        const std::optional<std::string> hint = event.mount.mountPoint.empty()
            ? std::nullopt
            : std::optional<std::string>(event.mount.mountPoint);
        refresh(true, hint);
        if (event.kind == MountEvent::Kind::mounted) {
            scheduleSettleBurst(hint);
        }
    }
}

void DriveHelperAgent::scheduleSettleBurst(const std::optional<std::string>& hintPath)
{
    for (const auto timer : settleWork_) {
        loop_.cancelTimer(timer);
    }
    settleWork_.clear();
    for (const auto delay : {1500ms, 4000ms}) {
        settleWork_.push_back(loop_.addTimer(delay, [this, shared = shared_, hintPath] {
            if (!shared->gone) {
                refresh(true, hintPath);
            }
        }));
    }
}

void DriveHelperAgent::refresh(bool announceNew, const std::optional<std::string>& hintPath)
{
    std::vector<DriveVolume> volumes = options_.listVolumes();
    std::set<std::string> paths;
    for (const auto& volume : volumes) {
        paths.insert(volume.path());
    }

    // A mount the listing does not show yet. Only where a folder stands: the notice of an
    // unmount that the listing already dropped must not bring the drive back.
    if (hintPath && DriveRecognition::isUnderVolumesRoot(*hintPath)) {
        const std::string hint = Paths::standardize(*hintPath);
        if (!paths.contains(hint) && Files::isDirectory(hint)) {
            volumes.push_back(volumeAt(hint, true));
            paths.insert(hint);
        }
    }

    std::set<std::string> newPaths;
    std::set_difference(paths.begin(), paths.end(), previousPaths_.begin(), previousPaths_.end(),
        std::inserter(newPaths, newPaths.end()));
    previousPaths_ = paths;

    // Each path's role is decided once, layout included, when it appears.
    std::erase_if(roles_, [&](const auto& entry) { return !paths.contains(entry.first); });
    for (const auto& volume : volumes) {
        roleOf(volume);
    }

    std::string signature;
    for (const auto& path : paths) { // a std::set is already sorted
        signature += signature.empty() ? path : "\n" + path;
    }
    if (signature != previousSignature_) {
        previousSignature_ = signature;
        reconcileConnected(volumes);
        updateWatchedRoots(volumes);
    }

    if (announceNew) {
        for (const auto& volume : volumes) {
            if (newPaths.contains(volume.path())) {
                recognizeAndMaybeScan(volume);
            }
        }
    }
}

DriveCatalogRole DriveHelperAgent::roleOf(const DriveVolume& volume)
{
    const std::string path = volume.path();
    const auto found = roles_.find(path);
    if (found != roles_.end()) {
        return found->second;
    }
    const DriveCatalogRole role = DriveRecognition::role(volume, true);
    if (previousPaths_.contains(path)) {
        roles_.emplace(path, role);
    }
    return role;
}

void DriveHelperAgent::recognizeAndMaybeScan(const DriveVolume& volume)
{
    if (DriveRecognition::isOriginCatalogName(volume.name)) {
        log("Skipping origin card " + volume.name + " (name gate)");
        return;
    }
    const DriveCatalogRole role = roleOf(volume);
    if (role == DriveCatalogRole::origin) {
        log("Skipping origin card " + volume.name);
        return;
    }
    if (role != DriveCatalogRole::destination) {
        return;
    }

    const auto uuid = cachedUUID(volume);
    const std::string driveId = uuid ? *uuid : DiskIdentity::stableId(volume.url);
    CatalogWrites::upsertDrive(catalog_, driveId, uuid, std::nullopt, volume.name, volume.path(), volume.capacity,
        volume.available, isoNow(), true);
    log("Recognized destination " + volume.name + " id=" + driveId);

    const DriveHelperConfig config = DriveHelperConfig::load();
    // The role above is already destination with the layout inspected, which is all the
    // automatic-scan rule asks beyond the mode.
    if (normalized(config.autoScan) == DriveHelperAutoScan::off) {
        DriveHelperStatus::watching("Recognized " + volume.name);
        return;
    }
    for (const auto& row : CatalogWrites::allDrives(catalog_)) {
        if (row.driveId == driveId) {
            if (row.lastScanAt) {
                log("Skipping rescan of " + volume.name + " (already indexed)");
                return;
            }
            break;
        }
    }
    if (config.pauseDuringTransfers
        && (DriveHelperStatus::loadControl().paused || TransferActivity::involves(volume.path()))) {
        deferScan(volume, driveId, backupReason(volume.name));
        return;
    }
    enqueueScan(volume, driveId);
}

void DriveHelperAgent::reconcileConnected(const std::vector<DriveVolume>& volumes)
{
    const std::string now = isoNow();
    std::set<std::string> paths;
    std::map<std::string, const DriveVolume*> byUUID;
    for (const auto& volume : volumes) {
        paths.insert(volume.path());
        if (!volume.isNetwork) {
            if (const auto uuid = cachedUUID(volume)) {
                byUUID[*uuid] = &volume;
            }
        }
    }
    for (const auto& volume : volumes) {
        if (roleOf(volume) != DriveCatalogRole::destination) {
            continue;
        }
        const auto uuid = volume.isNetwork ? std::nullopt : cachedUUID(volume);
        const std::string driveId = uuid ? *uuid : DiskIdentity::stableId(volume.url);
        CatalogWrites::upsertDrive(catalog_, driveId, uuid, std::nullopt, volume.name, volume.path(), volume.capacity,
            volume.available, now, true);
    }
    for (const auto& row : CatalogWrites::allDrives(catalog_)) {
        const bool mounted = (row.mountPath && paths.contains(*row.mountPath))
            || (row.diskUUID && byUUID.contains(*row.diskUUID));
        if (mounted != row.connected) {
            CatalogWrites::upsertDrive(catalog_, row.driveId, row.diskUUID, std::nullopt, row.name, row.mountPath,
                row.totalSize, row.freeSpace, row.lastSeen, mounted);
        }
    }
}

std::optional<std::string> DriveHelperAgent::cachedUUID(const DriveVolume& volume)
{
    if (volume.isNetwork) {
        return std::nullopt;
    }
    const std::string path = volume.path();
    const Date now = Clock::now();
    if (const auto found = uuidCache_.find(path); found != uuidCache_.end() && now - found->second.at < uuidCacheLifetime) {
        return found->second.uuid;
    }
    auto uuid = options_.volumeUUID(volume.url);
    if (uuid) {
        uuid = Text::lowercased(*uuid);
    }
    uuidCache_[path] = CachedUUID{uuid, now};
    if (uuidCache_.size() > uuidCacheLimit) {
        std::erase_if(uuidCache_, [&](const auto& entry) { return !previousPaths_.contains(entry.first); });
    }
    return uuid;
}

void DriveHelperAgent::notify(const std::string& title, const std::string& body) const
{
    options_.notify(title, body);
}

// MARK: the scan queue

std::vector<std::string> DriveHelperAgent::queuedNames() const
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

void DriveHelperAgent::publishQueue()
{
    auto names = queuedNames();
    const std::lock_guard guard(shared_->lock);
    shared_->queuedNames = std::move(names);
}

void DriveHelperAgent::enqueueScan(const DriveVolume& volume, const std::string& driveId)
{
    if (!scanning_) {
        scan(volume, driveId);
        return;
    }
    if (std::any_of(pendingScans_.begin(), pendingScans_.end(), [&](const auto& entry) { return entry.driveId == driveId; })) {
        return;
    }
    pendingScans_.push_back({volume, driveId});
    publishQueue();
    reportQueue();
}

void DriveHelperAgent::reportQueue()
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

void DriveHelperAgent::deferScan(const DriveVolume& volume, const std::string& driveId, const std::string& reason)
{
    std::erase_if(deferredScans_, [&](const auto& entry) { return entry.driveId == driveId; });
    deferredScans_.push_back({volume, driveId, Clock::now() + deferralDelay});
    publishQueue();
    log("Deferred scan of " + volume.name + ": " + reason);
    DriveHelperStatus::deferred(volume.name, reason, queuedNames());
    notify("Orvo will index " + volume.name + " later", reason);
}

void DriveHelperAgent::retryDeferred()
{
    if (deferredScans_.empty()) {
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
        const std::string path = entry.volume.path();
        if (!Files::itemExists(path)) {
            continue;
        }
        if (heldByTransferOrPause(path)) {
            deferScan(entry.volume, entry.driveId, "Backup still running — " + entry.volume.name + " stays queued");
        } else {
            log("Retrying deferred scan of " + entry.volume.name);
            enqueueScan(entry.volume, entry.driveId);
        }
    }
}

void DriveHelperAgent::drainQueue()
{
    retryDeferred();
    if (scanning_) {
        return;
    }
    if (DriveHelperStatus::loadControl().paused) {
        DriveHelperStatus::deferred(std::nullopt, "Scans paused — resume in the drive status center", queuedNames());
        return;
    }
    if (!pendingScans_.empty()) {
        const QueuedScan next = pendingScans_.front();
        pendingScans_.erase(pendingScans_.begin());
        publishQueue();
        if (heldByTransferOrPause(next.volume.path())) {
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

void DriveHelperAgent::scan(const DriveVolume& volume, const std::string& driveId)
{
    if (scanning_) {
        enqueueScan(volume, driveId);
        return;
    }
    scanning_ = true;
    scanningDriveId_ = driveId;
    scanStartedAt_ = Clock::now();
    const std::string startText = Iso8601::formatUTC(scanStartedAt_, true);
    DriveHelperStatus::scanning(volume.name, driveId, 0, std::nullopt, queuedNames(), std::nullopt, startText);
    log("Scanning " + volume.name);
    runInBackground([this, volume, driveId, startText] { scanWorker(volume, driveId, startText); });
}

void DriveHelperAgent::scanWorker(const DriveVolume& volume, const std::string& driveId, const std::string& startText)
{
    const std::shared_ptr<Shared> shared = shared_;
    const std::string name = volume.name;
    const std::string path = volume.path();
    CatalogActivity::waitUntilUserIdle(catalog_, [&shared] { return shared->gone.load(); });

    if (!shared->gone && heldByTransferOrPause(path)) {
        onLoop([this, volume, driveId] {
            scanning_ = false;
            scanningDriveId_.reset();
            deferScan(volume, driveId, backupReason(volume.name));
            drainQueue();
        });
        return;
    }

    int64_t lastCount = 0;
    Date lastWrite = Clock::distantPast();
    bool cancelled = false;
    const auto onProgress = [&](const ScanProgress& progress) {
        lastCount = progress.count;
        const Date now = Clock::now();
        if (now - lastWrite < 1s && progress.currentPath) {
            return;
        }
        lastWrite = now;
        std::vector<std::string> queued;
        if (!shared->gone) {
            const std::lock_guard guard(shared->lock);
            queued = shared->queuedNames;
        }
        DriveHelperStatus::scanning(name, driveId, progress.count, shownPath(progress.currentPath), queued,
            progress.filesPerSecond, startText);
    };
    const auto shouldPause = [&]() -> std::optional<std::string> {
        if (shared->gone) {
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
        if (shared->gone) {
            return true;
        }
        if (DriveHelperStatus::loadControl().cancelDriveId == driveId) {
            cancelled = true;
            return true;
        }
        return false;
    };
    const auto outcome = options_.scanVolume(catalog_, driveId, volume.url, onProgress, shouldPause, isCancelled);

    DriveHelperStatus::clearCancel();
    const std::string count = std::to_string(lastCount);
    // A drive unplugged during the walk, or one that could not be read, is not indexed:
    // it keeps no last-scan time and is scanned again when it comes back.
    if (outcome != CatalogScanner::ScanOutcome::scanned) {
        const std::string message = outcome == CatalogScanner::ScanOutcome::interrupted
            ? "Scan of " + name + " interrupted — " + name + " was disconnected"
            : "Scan of " + name + " failed — the drive could not be read";
        DriveHelperStatus::finished(name, driveId, lastCount, message);
        notify("Orvo scan stopped", message);
        log(message + " (" + count + " items)");
    } else {
        const std::string message = cancelled ? "Scan of " + name + " cancelled" : "Indexed " + name + " — " + count + " items";
        DriveHelperStatus::finished(name, driveId, lastCount, message);
        if (cancelled) {
            notify("Orvo scan cancelled", name + " was left partially indexed.");
        } else {
            notify("Orvo indexed " + name, count + " items in the catalog");
        }
        log("Finished scan of " + name + " (" + count + " items)");
    }
    onLoop([this] {
        scanning_ = false;
        scanningDriveId_.reset();
        drainQueue();
    });
}

// MARK: watching destination roots

void DriveHelperAgent::updateWatchedRoots(const std::vector<DriveVolume>& volumes)
{
    std::vector<std::string> roots;
    for (const auto& volume : volumes) {
        const std::string path = volume.path();
        if (DriveRecognition::isUnderVolumesRoot(path) && roleOf(volume) == DriveCatalogRole::destination) {
            roots.push_back(path);
        }
    }
    watcher_.setRoots(std::move(roots));
}

void DriveHelperAgent::drainWatchEvents()
{
    for (const auto& root : watcher_.quietRoots(quietPeriod)) {
        if (heldByTransferOrPause(root)) {
            continue;
        }
        auto request = watcher_.takeRequest(root);
        if (!request) {
            continue;
        }
        const DriveVolume volume = volumeAt(root, false);
        if (roleOf(volume) != DriveCatalogRole::destination) {
            continue;
        }
        const auto uuid = cachedUUID(volume);
        const std::string driveId = uuid ? *uuid : DiskIdentity::stableId(root);
        const std::string volumeName = Paths::lastComponent(root);
        runInBackground([this, shared = shared_, root, driveId, volumeName, request = std::move(*request)] {
            if (!shared->gone) {
                reconcileWatchedVolumeNow(root, driveId, volumeName, request);
            }
        });
    }
}

void DriveHelperAgent::reconcileWatchedVolumeNow(const std::string& root, const std::string& driveId,
    const std::string& volumeName, const FSEventWatcher::Request& request) const
{
    if (!Files::itemExists(root) || heldByTransferOrPause(root)) {
        return;
    }
    const std::string rootPath = Paths::standardize(Paths::resolveLinks(root));
    const std::string rootPrefix = rootPath.ends_with('/') ? rootPath : rootPath + "/";
    const auto inside = [](const std::string& path, const std::string& folder) {
        return path == folder || path.starts_with(folder.ends_with('/') ? folder : folder + "/");
    };

    std::vector<std::string> starts;
    if (request.fullVolume) {
        starts.push_back(rootPath);
    } else {
        std::vector<std::string> dirs = request.dirs;
        std::sort(dirs.begin(), dirs.end());
        for (const auto& dir : dirs) {
            const bool onRoot = inside(dir, rootPath) || inside(dir, root);
            const bool covered = std::any_of(starts.begin(), starts.end(), [&](const auto& start) { return inside(dir, start); });
            if (onRoot && !covered && Files::isDirectory(dir)) {
                starts.push_back(dir);
            }
        }
    }
    if (starts.empty()) {
        return;
    }

    const std::string stamp = isoNow();
    CatalogWrites::beginBulkImport(catalog_);
    int64_t rows = 0;
    std::vector<LandedEvent> journal;
    bool partial = false;
    for (const auto& start : starts) {
        DirectoryWalker walker(start);
        while (const WalkItem* item = walker.next()) {
            if (rows >= walkRowLimit) {
                partial = true;
                break;
            }
            if (item->kind == ItemKind::symbolicLink) {
                continue; // the walker never enters one
            }
            const bool isDir = item->kind == ItemKind::directory;
            if (!isDir && item->kind != ItemKind::regularFile) {
                continue;
            }
            if (CatalogScanner::isExcludedName(item->name)) {
                if (isDir) {
                    walker.skipDescendants();
                }
                continue;
            }
            std::string path = item->path;
            if (!path.starts_with(rootPrefix)) {
                path = Paths::resolveLinks(path);
                if (!path.starts_with(rootPrefix)) {
                    continue;
                }
            }
            const std::string rel = path.substr(rootPrefix.size());
            if (rel.empty()) {
                continue;
            }
            const size_t slash = rel.rfind('/');
            std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
            const double mtime = Clock::secondsSince1970(item->modified);
            const int64_t size = item->size;
            std::string storedRel = rel;
            std::replace(storedRel.begin(), storedRel.end(), '\\', '/');
            std::replace(parent.begin(), parent.end(), '\\', '/');
            CatalogWrites::insertFile(catalog_, driveId, storedRel, Paths::lastComponent(rel), parent,
                isDir ? std::nullopt : std::optional<int64_t>(size), isDir, mtime, stamp, true);
            if (!isDir && journal.size() < walkJournalLimit) {
                journal.push_back(LandedEvent{.abs = item->path, .driveId = driveId, .rel = rel, .size = size,
                    .mtime = mtime, .at = DriveHelperStatus::timestamp()});
            }
            ++rows;
        }
        if (partial) {
            break;
        }
    }
    LandedEvents::append(journal);
    if (rows > 0) {
        const std::string count = std::to_string(rows);
        const std::string message = partial
            ? "Noticed " + count + "+ files on " + volumeName + " — catalog updated (large change, partial)"
            : "Noticed " + count + " new files on " + volumeName + " — catalog updated";
        DriveHelperStatus::watching(message);
        log(message);
        if (rows > walkNotifyAbove) {
            notify("Orvo noticed new files", message);
        }
    }
    CatalogWrites::endBulkImport(catalog_, driveId);
}
