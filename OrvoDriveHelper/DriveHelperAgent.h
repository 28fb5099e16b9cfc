// The drive agent: follows mounted volumes, records destination drives in the catalog,
// scans each new one once (one scan at a time, waiting for transfers and the user's
// pause), watches their roots and records the files that land on them later. It ties
// together the volume tracking, the scan queue and the landed-file walks, with the
// timers and mount events that drive them. All of its state belongs to the main loop's
// thread; scans and walks run on threads of their own and reach it through the loop.
#pragma once

#include "CatalogCore/DriveVolume.h"
#include "OrvoDriveHelper/AgentLifetime.h"
#include "OrvoDriveHelper/FSEventWatcher.h"
#include "OrvoDriveHelper/LandedFileWalk.h"
#include "OrvoDriveHelper/PendingWalks.h"
#include "OrvoDriveHelper/ScanQueue.h"
#include "OrvoDriveHelper/VolumeTracker.h"
#include "Platform/Mounts/MountMonitor.h"
#include "Platform/Process/MainLoop.h"

#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CatalogDatabase;
class IdleInhibitor;

class DriveHelperAgent {
public:
    using ScanFunction = ScanQueue::ScanFunction;

    // The agent's ties to the system; tests replace them.
    struct Options {
        std::function<std::vector<DriveVolume>()> listVolumes;                         // the mounted volumes
        std::function<std::optional<std::string>(const std::string&)> volumeUUID;      // of a mount point
        std::function<std::optional<MountIdentity>(const std::string&)> mountAt;       // the mount at a path now
        VolumeTracker::AtMountRoot atMountRoot;                                        // a mount's root, held open
        std::function<void(const std::string& title, const std::string& body)> notify; // to the user
        ScanFunction scanVolume;
        TreeWatcher::Options watcher = FSEventWatcher::defaultOptions();
        bool followMounts = true;      // mount events from the mount table
        bool holdIdleInhibitor = true; // keep the machine from idle sleep
    };
    // Options left empty take the real system.
    static Options systemOptions(Options options);

    DriveHelperAgent(MainLoop& loop, CatalogDatabase& catalog);
    DriveHelperAgent(MainLoop& loop, CatalogDatabase& catalog, Options options);
    // Stops the timers, lets the running scan and walks end early with their rows
    // committed, waits for them, releases the idle inhibitor and leaves the status file
    // saying the agent stopped.
    ~DriveHelperAgent();
    DriveHelperAgent(const DriveHelperAgent&) = delete;
    DriveHelperAgent& operator=(const DriveHelperAgent&) = delete;

    void start();

    void scheduleSettleBurst();
    void handleMountEvents(const std::vector<MountEvent>& events);

    // Watching destination roots. A root where another mount took the place of the
    // watched one is watched afresh: the old watches see the old file system. The changes
    // a root had collected when its drive left are kept by drive id and walked when that
    // drive is back, wherever it is mounted then.
    void updateWatchedRoots(const std::vector<DriveVolume>& volumes, const std::set<std::string>& remounted = {});
    void drainWatchEvents();

    VolumeTracker& volumes() { return volumes_; }
    ScanQueue& scans() { return scans_; }
    FSEventWatcher& watcher() { return watcher_; }
private:
    // Asks whether the catalog can be used, opening it again when its file changed. The
    // log and the status file say it once when it becomes unusable (scans then wait) and
    // once when it can be used again, which records the mounted drives and scans anew.
    // True while it can be used.
    bool checkCatalog();
    // What the start does with the catalog, done again when it can be used once more:
    // origin and duplicate drives go, then every mounted drive is recorded and scanned
    // when it needs a scan.
    void housekeepCatalog();
    void recordMountedDrives();
    // "Watching for drives", unless a scan's status is the one to show.
    void sayWatching();
    // A walk handed to a background thread, kept in the journal until it has ended.
    struct Walk {
        std::string driveId;
        std::string root;
        PendingWalks::Folders folders;
    };
    void keepChanges(const std::map<std::string, FSEventWatcher::Request>& left);
    // Changes of the drive still to walk: under its root while it is watched, else kept
    // by its id. Those put back under a root are walked at the next drain.
    void pendAgain(const std::string& driveId, const PendingWalks::Folders& folders);
    void walkEnded(uint64_t walk, LandedFileWalk::Outcome outcome);
    // The journal of walks still to make: grown as changes come in, written again whole
    // when walks end or changes move between roots and drives.
    void journalNewChanges(const std::map<std::string, FSEventWatcher::Request>& added);
    void writePendingWalks();
    void saveJournal(PendingWalks::ByDrive walks);
    void runInBackground(std::function<void()> work);
    // Waits until no scan or walk runs on another thread.
    void waitForBackgroundWork();

    MainLoop& loop_;
    CatalogDatabase& catalog_;
    const Options options_;
    std::shared_ptr<AgentLifetime> lifetime_ = std::make_shared<AgentLifetime>();
    std::vector<MainLoop::TimerId> timers_;
    std::vector<MainLoop::TimerId> settleWork_;
    std::unique_ptr<IdleInhibitor> activity_;
    std::unique_ptr<MountMonitor> mountMonitor_;
    std::list<std::future<void>> background_;
    FSEventWatcher watcher_;
    std::map<std::string, std::string> watchedDriveIds_;             // by watched root
    std::map<std::string, PendingWalks::Folders> keptChanges_;        // of drives not watched now, by drive id
    std::map<uint64_t, Walk> walking_;
    uint64_t nextWalk_ = 0;
    // By drive id: the files that the rounds of a change walked so far found arrived.
    std::map<std::string, std::set<std::string>> arrivedEarlier_;
    PendingWalks::ByDrive journaled_;               // what the journal on disk holds
    bool journalFailing_ = false;
    ScanQueue scans_;
    VolumeTracker volumes_;
    // The catalog's problem as the log and the status file last told it.
    std::optional<std::string> catalogProblem_;
};
