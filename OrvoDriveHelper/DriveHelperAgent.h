// The drive agent: follows mounted volumes, records destination drives in the catalog,
// scans each new one once (one scan at a time, waiting for transfers and the user's
// pause), watches their roots and records the files that land on them later. All of
// its state belongs to the main loop's thread; scans and landed-file walks run on
// threads of their own and reach the agent only through the loop.
#pragma once

#include "Catalog/CatalogScanner.h"
#include "CatalogCore/DriveCatalogRole.h"
#include "CatalogCore/DriveVolume.h"
#include "OrvoDriveHelper/FSEventWatcher.h"
#include "Platform/Clock.h"
#include "Platform/MainLoop.h"
#include "Platform/MountMonitor.h"

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CatalogDatabase;
class IdleInhibitor;

class DriveHelperAgent {
public:
    using ScanFunction = std::function<CatalogScanner::ScanOutcome(CatalogDatabase&, std::string_view driveId,
        const std::string& root, const CatalogScanner::ProgressHandler&, const CatalogScanner::PauseHandler&,
        const CatalogScanner::CancelHandler&)>;

    // The agent's ties to the system; tests replace them.
    struct Options {
        std::function<std::vector<DriveVolume>()> listVolumes;                         // the mounted volumes
        std::function<std::optional<std::string>(const std::string&)> volumeUUID;      // of a volume's root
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
    // Stops the timers and waits for the running scan and walks, which see the agent gone.
    ~DriveHelperAgent();
    DriveHelperAgent(const DriveHelperAgent&) = delete;
    DriveHelperAgent& operator=(const DriveHelperAgent&) = delete;

    void start();

    // Volume tracking.
    void refresh(bool announceNew, const std::optional<std::string>& hintPath);
    void scheduleSettleBurst(const std::optional<std::string>& hintPath);
    void handleMountEvents(const std::vector<MountEvent>& events);
    void recognizeAndMaybeScan(const DriveVolume& volume);
    void reconcileConnected(const std::vector<DriveVolume>& volumes);
    std::optional<std::string> cachedUUID(const DriveVolume& volume);
    void notify(const std::string& title, const std::string& body) const;

    // The scan queue.
    void enqueueScan(const DriveVolume& volume, const std::string& driveId);
    void deferScan(const DriveVolume& volume, const std::string& driveId, const std::string& reason);
    void retryDeferred();
    void drainQueue();
    void scan(const DriveVolume& volume, const std::string& driveId);
    void reportQueue();
    std::vector<std::string> queuedNames() const;

    // Watching destination roots.
    void updateWatchedRoots(const std::vector<DriveVolume>& volumes);
    void drainWatchEvents();
    // Runs on a background thread; touches no state of the agent.
    void reconcileWatchedVolumeNow(const std::string& root, const std::string& driveId, const std::string& volumeName,
        const FSEventWatcher::Request& request) const;

    // For tests.
    bool isScanning() const { return scanning_; }
    size_t pendingCount() const { return pendingScans_.size(); }
    size_t deferredCount() const { return deferredScans_.size(); }
    FSEventWatcher& watcher() { return watcher_; }
    // Waits until no scan or walk runs on another thread.
    void waitForBackgroundWork();

private:
    struct QueuedScan {
        DriveVolume volume;
        std::string driveId;
    };
    struct DeferredScan {
        DriveVolume volume;
        std::string driveId;
        Date notBefore;
    };
    struct CachedUUID {
        std::optional<std::string> uuid;
        Date at;
    };
    // What the background threads share with the agent.
    struct Shared {
        std::atomic<bool> gone{false};
        std::mutex lock;
        std::vector<std::string> queuedNames; // a copy kept for the scan's progress writes
    };

    DriveCatalogRole roleOf(const DriveVolume& volume);
    void publishQueue();
    void runInBackground(std::function<void()> work);
    // Runs on the loop when the agent still exists then.
    void onLoop(std::function<void()> work);
    void scanWorker(const DriveVolume& volume, const std::string& driveId, const std::string& startText);

    MainLoop& loop_;
    CatalogDatabase& catalog_;
    const Options options_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();

    std::set<std::string> previousPaths_;
    std::string previousSignature_;
    // The role of each path of the last refresh, decided once when the path appeared.
    std::map<std::string, DriveCatalogRole> roles_;
    std::vector<MainLoop::TimerId> timers_;
    std::vector<MainLoop::TimerId> settleWork_;
    bool scanning_ = false;
    std::optional<std::string> scanningDriveId_;
    Date scanStartedAt_ = Clock::now();
    std::vector<QueuedScan> pendingScans_;
    std::vector<DeferredScan> deferredScans_;
    std::map<std::string, CachedUUID> uuidCache_;
    std::unique_ptr<IdleInhibitor> activity_;
    std::unique_ptr<MountMonitor> mountMonitor_;
    std::list<std::future<void>> background_;
    FSEventWatcher watcher_;
};
