#include "OrvoDriveHelper/DriveHelperAgent.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogHousekeeping.h"
#include "CatalogCore/DiskIdentity.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/DriveRecognition.h"
#include "CatalogCore/DriveVolumes.h"
#include "OrvoDriveHelper/DriveHold.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Mounts/MountRoot.h"
#include "Platform/Mounts/MountTable.h"
#include "Platform/Mounts/SystemPaths.h"
#include "Platform/Process/IdleInhibitor.h"
#include "Platform/Process/Log.h"
#include "Platform/Process/UserNotifications.h"
#include "Support/StavraSupportPaths.h"

#include <cerrno>
#include <cstring>

using namespace std::chrono_literals;

namespace {

constexpr std::string_view logCategory = "drive-helper";
constexpr double quietPeriod = 15.0;
constexpr std::string_view stoppedText = "Orvo drive helper stopped";
constexpr const char* watchingText = "Watching for drives";

void log(const std::string& line)
{
    Log::info(logCategory, line);
}

// The changed folders of a request relative to its root, "" for the root itself.
PendingWalks::Folders relativeFolders(const std::string& root, const FSEventWatcher::Request& request)
{
    PendingWalks::Folders folders;
    if (request.fullVolume) {
        PendingWalks::add(folders, "");
    }
    for (const auto& dir : request.dirs) {
        if (dir == root) {
            PendingWalks::add(folders, "");
        } else if (dir.starts_with(root + "/")) {
            PendingWalks::add(folders, dir.substr(root.size() + 1));
        }
    }
    return folders;
}

std::vector<std::string> absoluteFolders(const std::string& root, const PendingWalks::Folders& folders)
{
    std::vector<std::string> dirs;
    for (const auto& folder : folders) {
        dirs.push_back(folder.empty() ? root : Paths::join(root, folder));
    }
    return dirs;
}

std::optional<MountIdentity> systemMountAt(const std::string& path)
{
    const auto table = MountTable::read(SystemPaths::current().mountInfo);
    const MountEntry* mount = MountTable::at(table, Paths::standardize(path));
    return mount ? std::optional(MountTable::identity(*mount)) : std::nullopt;
}

bool systemAtMountRoot(const DriveVolume& volume, const std::function<void(const std::string&)>& work)
{
    if (!volume.mount) {
        work(volume.path());
        return true;
    }
    const MountRoot root(volume.path(), *volume.mount);
    if (!root.isOpen()) {
        return false;
    }
    work(root.path());
    return true;
}

} // namespace

DriveHelperAgent::Options DriveHelperAgent::systemOptions(Options options)
{
    if (!options.listVolumes) {
        options.listVolumes = [] { return DriveVolumes::mounted(false); };
    }
    if (!options.volumeUUID) {
        options.volumeUUID = DiskIdentity::mountPointUUID;
    }
    if (!options.mountAt) {
        options.mountAt = systemMountAt;
    }
    if (!options.atMountRoot) {
        options.atMountRoot = systemAtMountRoot;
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
    , watcher_(loop, options_.watcher,
          [this](const std::map<std::string, FSEventWatcher::Request>& added) { journalNewChanges(added); })
    , scans_({.loop = loop,
          .catalog = catalog,
          .lifetime = lifetime_,
          .scanVolume = options_.scanVolume,
          .notify = options_.notify,
          .isMounted = [this](const DriveVolume& volume) { return volumes_.isMounted(volume); },
          .lookAgain = [this](const DriveVolume& volume) { volumes_.lookAgain(volume); },
          .atMountRoot = options_.atMountRoot,
          .runInBackground = [this](std::function<void()> work) { runInBackground(std::move(work)); }})
    , volumes_(catalog, scans_,
          {.listVolumes = options_.listVolumes,
              .volumeUUID = options_.volumeUUID,
              .mountAt = options_.mountAt,
              .atMountRoot = options_.atMountRoot,
              .onVolumesChanged = [this](const std::vector<DriveVolume>& volumes,
                                      const std::set<std::string>& newPaths) { updateWatchedRoots(volumes, newPaths); }})
{
}

DriveHelperAgent::~DriveHelperAgent()
{
    lifetime_->gone = true;
    for (const auto timer : timers_) {
        loop_.cancelTimer(timer);
    }
    for (const auto timer : settleWork_) {
        loop_.cancelTimer(timer);
    }
    mountMonitor_.reset();
    const std::string interrupted = scans_.isScanning() ? scans_.scanningName() : std::string();
    waitForBackgroundWork();
    // What is still to walk stays in the journal for the next start: the walks cut short
    // now, and the changes read but not yet handed over.
    keepChanges(watcher_.setRoots({}));
    writePendingWalks();
    DriveHelperStatus::stopped(interrupted.empty()
            ? std::string(stoppedText)
            : std::string(stoppedText) + " — the scan of " + interrupted + " was interrupted and starts again with it");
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

void DriveHelperAgent::start()
{
    if (options_.holdIdleInhibitor) {
        activity_ = std::make_unique<IdleInhibitor>(
            "OrvoDriveHelper", "Orvo drive recognition and catalog scanning", std::string(logCategory));
    }
    Files::removeStaleTemporaries(StavraSupportPaths::primaryRoot()); // left by a kill mid-write
    // Changes a stop or a crash left unwalked: those of the drives mounted now are walked
    // after the quiet period, the others when their drive is back.
    const auto journal = PendingWalks::load();
    if (!journal) {
        log("The changes still to walk in " + PendingWalks::url() + " cannot be read: they are not walked");
    }
    keptChanges_ = journal.value_or(PendingWalks::ByDrive{});
    journaled_ = keptChanges_;
    const bool usable = checkCatalog();
    if (usable) {
        housekeepCatalog();
    }
    // The start decides from one listing, and mounts are followed from before it: a drive
    // that leaves after the listing is seen to go, and to come back.
    if (options_.followMounts) {
        mountMonitor_ = std::make_unique<MountMonitor>(
            loop_, [this](const std::vector<MountEvent>& events) { handleMountEvents(events); });
    }
    volumes_.refresh(usable);
    if (usable) {
        sayWatching();
    }
    log("Orvo drive helper started");

    const auto every = [this](std::chrono::seconds interval, std::function<void()> fire) {
        timers_.push_back(loop_.addRepeatingTimer(interval, [lifetime = lifetime_, fire = std::move(fire)] {
            if (!lifetime->gone) {
                fire();
            }
        }));
    };
    every(10s, [this] { volumes_.refresh(true); });
    // Also starts pending scans that a pause held back when no scan is left to end and
    // start them.
    every(60s, [this] {
        if (!scans_.isScanning() && scans_.pendingCount() > 0) {
            scans_.drainQueue();
        } else {
            scans_.retryDeferred();
        }
    });
    every(5s, [this] {
        checkCatalog();
        drainWatchEvents();
    });
}

bool DriveHelperAgent::checkCatalog()
{
    const bool reopened = catalog_.reopenIfChanged();
    if (const auto problem = catalog_.problem()) {
        const std::string text = problem->message + " — scans wait until that changes";
        if (catalogProblem_ != problem->message) {
            catalogProblem_ = problem->message;
            log(text);
        }
        // Written again when something wrote over it: the scan or walk whose write found
        // the problem ends after it.
        const DriveHelperSnapshot status = DriveHelperStatus::load();
        if (status.phase != DriveHelperPhase::deferred || status.lastMessage != text) {
            DriveHelperStatus::deferred(std::nullopt, text, scans_.queuedNames());
        }
        return false;
    }
    // Also after a problem that a scan met and the file mended before it was said.
    if (catalogProblem_ || reopened) {
        if (catalogProblem_) {
            log("The catalog " + catalog_.path() + " can be used again — scans go on");
        }
        catalogProblem_.reset();
        housekeepCatalog();
        volumes_.reconcileConnected(options_.listVolumes());
        recordMountedDrives();
        scans_.drainQueue();
        // Walks the catalog could not take were kept by drive: those of the drives
        // mounted now go back under their roots.
        updateWatchedRoots(options_.listVolumes());
    }
    return true;
}

void DriveHelperAgent::housekeepCatalog()
{
    CatalogHousekeeping::purgeOriginDrives(catalog_);
    CatalogHousekeeping::collapseDuplicateDrives(catalog_);
}

void DriveHelperAgent::recordMountedDrives()
{
    for (const auto& volume : options_.listVolumes()) {
        volumes_.recognizeAndMaybeScan(volume);
    }
    sayWatching();
}

void DriveHelperAgent::sayWatching()
{
    // A scan started or deferred has written its own status already, which this must
    // not overwrite.
    if (!scans_.isScanning() && scans_.deferredCount() == 0) {
        DriveHelperStatus::watching(watchingText);
    }
}

void DriveHelperAgent::handleMountEvents(const std::vector<MountEvent>& events)
{
    // The listing reads the same table the events come from, so one refresh covers them
    // all; a mount still settling is seen again by the burst.
    volumes_.refresh(true);
    for (const auto& event : events) {
        if (event.kind == MountEvent::Kind::mounted) {
            scheduleSettleBurst();
            break;
        }
    }
}

void DriveHelperAgent::scheduleSettleBurst()
{
    for (const auto timer : settleWork_) {
        loop_.cancelTimer(timer);
    }
    settleWork_.clear();
    for (const auto delay : {1500ms, 4000ms}) {
        settleWork_.push_back(loop_.addTimer(delay, [this, lifetime = lifetime_] {
            if (!lifetime->gone) {
                volumes_.refresh(true);
            }
        }));
    }
}

void DriveHelperAgent::updateWatchedRoots(const std::vector<DriveVolume>& volumes, const std::set<std::string>& remounted)
{
    std::vector<std::string> roots;
    std::map<std::string, std::string> driveIds;
    for (const auto& volume : volumes) {
        const std::string path = volume.path();
        if (DriveRecognition::isUnderVolumesRoot(path) && volumes_.roleOf(volume) == DriveCatalogRole::destination) {
            roots.push_back(path);
            driveIds[path] = volumes_.driveIdOf(volume);
        }
    }
    std::vector<std::string> kept = watcher_.roots();
    if (std::erase_if(kept, [&](const std::string& root) { return remounted.contains(root); }) > 0) {
        keepChanges(watcher_.setRoots(std::move(kept)));
    }
    keepChanges(watcher_.setRoots(std::move(roots)));
    watchedDriveIds_ = std::move(driveIds);

    // A drive back with changes not walked yet (it left, or the agent stopped, before their
    // walk): they wait for the quiet period like new ones.
    for (const auto& [root, driveId] : watchedDriveIds_) {
        const auto found = keptChanges_.find(driveId);
        if (found == keptChanges_.end()) {
            continue;
        }
        for (const auto& dir : absoluteFolders(root, found->second)) {
            watcher_.noteChange(dir, false);
        }
        log("Walking what changed on " + Paths::lastComponent(root) + " and was not walked yet");
        keptChanges_.erase(found);
    }
    writePendingWalks();
}

void DriveHelperAgent::keepChanges(const std::map<std::string, FSEventWatcher::Request>& left)
{
    for (const auto& [root, request] : left) {
        const auto driveId = watchedDriveIds_.find(root);
        if (driveId == watchedDriveIds_.end()) {
            continue;
        }
        PendingWalks::add(keptChanges_[driveId->second], relativeFolders(root, request));
    }
}

void DriveHelperAgent::pendAgain(const std::string& driveId, const PendingWalks::Folders& folders)
{
    for (const auto& [root, watchedId] : watchedDriveIds_) {
        if (watchedId == driveId && watcher_.putBack(root, {.dirs = absoluteFolders(root, folders), .fullVolume = false})) {
            return;
        }
    }
    PendingWalks::add(keptChanges_[driveId], folders);
}

void DriveHelperAgent::journalNewChanges(const std::map<std::string, FSEventWatcher::Request>& added)
{
    PendingWalks::ByDrive walks = journaled_;
    bool grew = false;
    for (const auto& [root, request] : added) {
        const auto driveId = watchedDriveIds_.find(root);
        if (driveId == watchedDriveIds_.end()) {
            continue;
        }
        grew = PendingWalks::add(walks[driveId->second], relativeFolders(root, request)) || grew;
    }
    if (grew) {
        saveJournal(std::move(walks));
    }
}

void DriveHelperAgent::writePendingWalks()
{
    PendingWalks::ByDrive walks = keptChanges_;
    for (const auto& [root, request] : watcher_.collected()) {
        if (const auto driveId = watchedDriveIds_.find(root); driveId != watchedDriveIds_.end()) {
            PendingWalks::add(walks[driveId->second], relativeFolders(root, request));
        }
    }
    for (const auto& [id, walk] : walking_) {
        PendingWalks::add(walks[walk.driveId], walk.folders);
    }
    saveJournal(std::move(walks));
}

void DriveHelperAgent::saveJournal(PendingWalks::ByDrive walks)
{
    std::erase_if(walks, [](const auto& entry) { return entry.second.empty(); });
    if (walks == journaled_ && !journalFailing_) {
        return;
    }
    journaled_ = std::move(walks);
    const bool saved = PendingWalks::save(journaled_);
    if (saved == journalFailing_) {
        // Said once when it begins and once when it ends.
        log(saved ? "The changes still to walk are kept in " + PendingWalks::url() + " again"
                  : "Could not write " + PendingWalks::url() + " (" + std::strerror(errno)
                + "): the changes still to walk are kept only while the drive helper runs");
        journalFailing_ = !saved;
    }
}

void DriveHelperAgent::drainWatchEvents()
{
    // What changed waits in the watcher until the catalog can take it.
    if (catalog_.problem()) {
        return;
    }
    for (const auto& root : watcher_.quietRoots(quietPeriod)) {
        if (DriveHold::heldByTransferOrPause(root)) {
            continue;
        }
        const auto watched = watchedDriveIds_.find(root);
        auto request = watcher_.takeRequest(root);
        if (!request || watched == watchedDriveIds_.end()) {
            continue;
        }
        const std::string driveId = watched->second;
        PendingWalks::Folders folders = relativeFolders(root, *request);
        // Unmounted meanwhile, or no longer the destination the changes were collected
        // on: the folder left is not the drive, and the changes wait for the drive.
        const auto volume = volumes_.listedAt(root);
        if (!volume || !volumes_.isMounted(*volume) || volumes_.roleOf(*volume) != DriveCatalogRole::destination
            || volumes_.driveIdOf(*volume) != driveId) {
            pendAgain(driveId, folders);
            continue;
        }
        const uint64_t walk = nextWalk_++;
        walking_[walk] = Walk{.driveId = driveId, .root = root, .folders = std::move(folders)};
        auto earlier = arrivedEarlier_.extract(driveId);
        LandedFileWalk::Context context{.catalog = catalog_,
            .root = root,
            .driveId = driveId,
            .volumeName = volume->name,
            .notify = options_.notify,
            .shouldStop = [lifetime = lifetime_] { return lifetime->gone.load(); },
            .arrivedBefore = earlier ? std::move(earlier.mapped()) : std::set<std::string>()};
        runInBackground([this, lifetime = lifetime_, atMountRoot = options_.atMountRoot, volume = *volume, walk,
                            context = std::move(context), request = std::move(*request)] {
            const std::lock_guard import(lifetime->imports);
            if (lifetime->gone) {
                return;
            }
            // A scan may have held the walk back: only the drive it was collected for is
            // walked, and one that left keeps the changes for when it is back.
            LandedFileWalk::Outcome outcome;
            if (!atMountRoot(volume, [&](const std::string&) { outcome = LandedFileWalk::walk(context, request); })) {
                outcome.rest = request;
                outcome.arrived = context.arrivedBefore;
            }
            loop_.post([this, lifetime, walk, outcome = std::move(outcome)]() mutable {
                if (!lifetime->gone) {
                    walkEnded(walk, std::move(outcome));
                }
            });
        });
    }
}

void DriveHelperAgent::walkEnded(uint64_t walk, LandedFileWalk::Outcome outcome)
{
    const auto found = walking_.extract(walk);
    if (!found) {
        return;
    }
    const Walk& ended = found.mapped();
    // Stopped at its limit, held, or its drive left: the rest is the next round's, and
    // counts on with what this one found. What the catalog could not take waits for the
    // drive's next mount or the next start, not for a round that would fail again at once.
    if (outcome.rest) {
        const PendingWalks::Folders rest = relativeFolders(ended.root, *outcome.rest);
        if (outcome.unrecorded) {
            PendingWalks::add(keptChanges_[ended.driveId], rest);
        } else {
            arrivedEarlier_[ended.driveId] = std::move(outcome.arrived);
            pendAgain(ended.driveId, rest);
        }
    }
    writePendingWalks();
}
