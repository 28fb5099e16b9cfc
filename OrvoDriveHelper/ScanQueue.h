// The drive agent's scans: one at a time on a worker thread, a pending list for drives
// that arrive meanwhile, a deferred list for drives a transfer or the user's pause
// holds, with their status-file writes and notifications. Everything but the worker
// runs on the main loop's thread.
#pragma once

#include "Catalog/CatalogScanner.h"
#include "CatalogCore/DriveVolume.h"
#include "OrvoDriveHelper/AgentLifetime.h"
#include "OrvoDriveHelper/VolumeTracker.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/MainLoop.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CatalogDatabase;

class ScanQueue {
public:
    using ScanFunction = std::function<CatalogScanner::ScanOutcome(CatalogDatabase&, std::string_view driveId,
        const std::string& root, const CatalogScanner::ProgressHandler&, const CatalogScanner::PauseHandler&,
        const CatalogScanner::CancelHandler&, const CatalogScanner::WholeHandler&)>;

    struct Context {
        MainLoop& loop;
        CatalogDatabase& catalog;
        std::shared_ptr<AgentLifetime> lifetime;
        ScanFunction scanVolume;
        std::function<void(const std::string& title, const std::string& body)> notify;
        // True while the mount the volume was seen with is still at its path.
        std::function<bool(const DriveVolume&)> isMounted;
        // A scan was dropped because the mount it was for left its path: whatever is
        // mounted there is looked at afresh (VolumeTracker::lookAgain).
        std::function<void(const DriveVolume&)> lookAgain;
        // Callable from the worker.
        VolumeTracker::AtMountRoot atMountRoot;
        std::function<void(std::function<void()>)> runInBackground;
    };

    explicit ScanQueue(Context context);
    ScanQueue(const ScanQueue&) = delete;
    ScanQueue& operator=(const ScanQueue&) = delete;

    void enqueueScan(const DriveVolume& volume, const std::string& driveId);
    void deferScan(const DriveVolume& volume, const std::string& driveId, const std::string& reason);
    void retryDeferred();
    void drainQueue();
    void scan(const DriveVolume& volume, const std::string& driveId);
    void reportQueue();
    // The mount at the path went away or another took its place: a scan running there
    // stops and counts as interrupted. Queued ones are dropped when their turn comes.
    void mountLeft(const std::string& path);
    std::vector<std::string> queuedNames() const;

    bool isScanning() const { return scanning_; }
    // The volume name of the running scan.
    const std::string& scanningName() const { return scanningName_; }
    size_t pendingCount() const { return pendingScans_.size(); }
    size_t deferredCount() const { return deferredScans_.size(); }

    static std::string backupReason(const std::string& name);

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

    void publishQueue();
    // Runs on the loop when the agent still exists then.
    void onLoop(std::function<void()> work);
    void scanWorker(const DriveVolume& volume, const std::string& driveId, const std::string& startText);
    void endScan();

    Context context_;
    bool scanning_ = false;
    std::optional<std::string> scanningDriveId_;
    std::string scanningPath_;
    std::string scanningName_;
    std::atomic<bool> scanMountLeft_{false};
    Date scanStartedAt_ = Clock::now();
    std::vector<QueuedScan> pendingScans_;
    std::vector<DeferredScan> deferredScans_;
    // A copy of queuedNames() for the worker's progress writes.
    mutable std::mutex namesLock_;
    std::vector<std::string> publishedNames_;
};
