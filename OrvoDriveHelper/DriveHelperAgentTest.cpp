#include "OrvoDriveHelper/DriveHelperAgent.h"

#include "OrvoDriveHelper/PendingWalks.h"

#include "Catalog/CatalogActivity.h"
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogWrites.h"
#include "CatalogCore/DriveHelperConfig.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/TransferActivity.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/DistributedNotifications.h"
#include "Platform/Process/Subprocess.h"
#include "Support/StavraSupportPaths.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <utility>
#include <sys/stat.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The catalog scanner's part, played by the test: every call is recorded and may be held
// until the test lets it go.
struct FakeScanner {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls; // drive ids
    bool holding = false;
    int running = 0;
    std::vector<ScanProgress> reports{{7, std::nullopt, 3}};
    std::function<void()> afterReport; // on the scan's thread, after each report
    CatalogScanner::ScanOutcome outcome = CatalogScanner::ScanOutcome::scanned;

    CatalogScanner::ScanOutcome run(CatalogDatabase& catalog, std::string_view driveId,
        const CatalogScanner::ProgressHandler& onProgress, const CatalogScanner::CancelHandler& isCancelled,
        const CatalogScanner::WholeHandler& endedWhole)
    {
        std::unique_lock guard(lock);
        calls.emplace_back(driveId);
        ++running;
        changed.notify_all();
        bool cancelled = false;
        while (holding && !cancelled) {
            guard.unlock();
            cancelled = isCancelled();
            std::this_thread::sleep_for(5ms);
            guard.lock();
        }
        const auto reportsNow = reports;
        guard.unlock();
        for (const auto& report : reportsNow) {
            onProgress(report);
            if (afterReport) {
                afterReport();
            }
        }
        const bool whole = !endedWhole || endedWhole();
        if (outcome == CatalogScanner::ScanOutcome::scanned && whole) {
            CatalogWrites::markDriveScanned(catalog, driveId);
        }
        guard.lock();
        --running;
        changed.notify_all();
        return whole ? outcome : CatalogScanner::ScanOutcome::interrupted;
    }
    void hold(bool on)
    {
        const std::lock_guard guard(lock);
        holding = on;
    }
    size_t callCount()
    {
        const std::lock_guard guard(lock);
        return calls.size();
    }
    bool waitRunning()
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 5s, [&] { return running > 0; });
    }
};

DriveHelperControl control(bool paused, std::optional<std::string> cancelDriveId = std::nullopt)
{
    DriveHelperControl control;
    control.paused = paused;
    control.cancelDriveId = std::move(cancelDriveId);
    return control;
}

MountEvent mountEvent(MountEvent::Kind kind, const std::string& mountPoint)
{
    MountEvent event;
    event.kind = kind;
    event.mount.mountPoint = mountPoint;
    return event;
}

class DriveHelperAgentTest : public ::testing::Test {
protected:
    DriveHelperAgentTest()
    {
        environment.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt).set("ORVO_VOLUMES_ROOT", volumesRoot);
        fs::create_directories(volumesRoot);
        catalog = std::make_unique<CatalogDatabase>(StavraSupportPaths::fileCatalogDir());
    }

    ~DriveHelperAgentTest() override
    {
        scanner.hold(false);
        agent.reset();
    }

    // With the test's scanner, or the one given.
    DriveHelperAgent& makeAgent(DriveHelperAgent::ScanFunction scanVolume = {})
    {
        DriveHelperAgent::Options options;
        // As the system's listing: each mount point with its mount and its UUID.
        options.listVolumes = [this] {
            ++listings;
            std::vector<DriveVolume> listed = volumes;
            std::erase_if(listed, [&](const DriveVolume& volume) { return isAway(volume.path()); });
            for (auto& volume : listed) {
                if (volume.path() != "/") {
                    volume.mount = mountAt(volume.path());
                    const auto uuid = uuids.find(volume.path());
                    volume.uuid = uuid == uuids.end() ? std::nullopt : std::optional(uuid->second);
                }
            }
            if (const auto then = std::exchange(afterListing, {})) {
                then();
            }
            return listed;
        };
        options.volumeUUID = [this](const std::string& path) -> std::optional<std::string> {
            ++uuidReads;
            const auto found = uuids.find(path);
            return found == uuids.end() ? std::nullopt : std::optional(found->second);
        };
        options.mountAt = [this](const std::string& path) { return mountAt(path); };
        // The folders stand for the mounts.
        options.atMountRoot = [this](const DriveVolume& volume, const std::function<void(const std::string&)>& work) {
            if (isAway(volume.path())) {
                return false;
            }
            work(volume.path());
            return true;
        };
        options.notify = [this](const std::string& title, const std::string& body) {
            const std::lock_guard guard(notificationsLock);
            notifications.push_back(title + " | " + body);
        };
        options.scanVolume = scanVolume ? std::move(scanVolume)
                                        : [this](CatalogDatabase& database, std::string_view driveId, const std::string&,
                                              const CatalogScanner::ProgressHandler& progress,
                                              const CatalogScanner::PauseHandler&,
                                              const CatalogScanner::CancelHandler& cancel,
                                              const CatalogScanner::WholeHandler& endedWhole) {
                                              return scanner.run(database, driveId, progress, cancel, endedWhole);
                                          };
        options.followMounts = false;
        options.holdIdleInhibitor = false;
        agent = std::make_unique<DriveHelperAgent>(loop, *catalog, options);
        return *agent;
    }

    // Alpha's scan held running, Beta's waiting for its turn.
    void scanAlphaWithBetaWaiting()
    {
        mount("Alpha");
        mount("Beta");
        scanner.hold(true);
        makeAgent().start();
        ASSERT_TRUE(scanner.waitRunning());
        ASSERT_EQ(agent->scans().pendingCount(), 1u);
    }

    std::optional<MountIdentity> mountAt(const std::string& path) const
    {
        if (isAway(path)) {
            return std::nullopt;
        }
        for (const auto& volume : volumes) {
            if (volume.path() == path) {
                const auto found = mountIds.find(path);
                return MountIdentity{.id = found == mountIds.end() ? 1 : found->second};
            }
        }
        return std::nullopt;
    }

    // A destination folder under the volumes root, listed as the names-only listing does.
    DriveVolume mount(const std::string& name)
    {
        const std::string path = volumesRoot + "/" + name;
        fs::create_directories(path);
        volumes.push_back({.url = path, .name = name, .isNetwork = true});
        return volumes.back();
    }
    void unmount(const std::string& name, bool removeFolder)
    {
        std::erase_if(volumes, [&](const DriveVolume& volume) { return volume.name == name; });
        if (removeFolder) {
            fs::remove_all(volumesRoot + "/" + name);
        }
    }
    std::string idOf(const std::string& name) const { return "path:" + volumesRoot + "/" + name; }
    // The mount of a drive leaves its folder for a moment (a card pulled and pushed back)
    // and comes back as it was.
    void setAway(const std::string& name, bool gone)
    {
        const std::lock_guard guard(awayLock);
        if (gone) {
            away.insert(volumesRoot + "/" + name);
        } else {
            away.erase(volumesRoot + "/" + name);
        }
    }
    bool isAway(const std::string& path) const
    {
        const std::lock_guard guard(awayLock);
        return away.contains(path);
    }

    // Moves both clocks on and runs what has come due.
    void advance(std::chrono::milliseconds by)
    {
        steady += by;
        wallMicros += std::chrono::duration_cast<std::chrono::microseconds>(by).count();
        loop.runOnce(0ms);
    }
    // Turns the loop (work handed back by scans) until the condition holds.
    bool until(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!condition() && std::chrono::steady_clock::now() < deadline) {
            loop.runOnce(10ms);
        }
        return condition();
    }
    std::string sql(const std::string& statement) const
    {
        const auto result = Subprocess::run({"sqlite3", "-cmd", ".timeout 10000", catalog->path()}, statement);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return result.out;
    }
    std::vector<std::string> notified()
    {
        const std::lock_guard guard(notificationsLock);
        return notifications;
    }

    TemporaryDirectory home;
    const std::string volumesRoot = home / "Volumes";
    ScopedEnvironment environment;
    DistributedNotifications::Recorder posts;
    std::atomic<int64_t> wallMicros{1'700'000'000'000'000};
    Clock::Override wallClock{[this] { return Date{std::chrono::microseconds{wallMicros.load()}}; }};
    MainLoop::TimePoint steady{};
    MainLoop loop{[this] { return steady; }};
    std::unique_ptr<CatalogDatabase> catalog;
    std::vector<DriveVolume> volumes{{.url = "/", .name = "Macintosh HD"}};
    std::map<std::string, std::string> uuids;
    std::map<std::string, int> mountIds; // by path; 1 when not set
    // Paths whose mount has left them: not listed, nothing mounted there, the root out of
    // reach. Scans ask from their own threads.
    std::set<std::string> away;
    mutable std::mutex awayLock;
    std::function<void()> afterListing; // once, right after the next listing
    int listings = 0;
    int uuidReads = 0;
    std::mutex notificationsLock;
    std::vector<std::string> notifications;
    FakeScanner scanner;
    std::unique_ptr<DriveHelperAgent> agent;
};

} // namespace

TEST_F(DriveHelperAgentTest, FirstStartRecordsDestinationsAndScansThemOneAtATime)
{
    mount("Alpha");
    mount("Beta");
    scanner.hold(true);
    makeAgent().start();
    ASSERT_TRUE(scanner.waitRunning());

    EXPECT_EQ(sql("SELECT drive_id, name, is_connected, serial_number IS NULL, last_seen_at LIKE '____-__-__T__:__:__.___Z'"
                  " FROM drives ORDER BY name;"),
        idOf("Alpha") + "|Alpha|1|1|1\n" + idOf("Beta") + "|Beta|1|1|1\n");
    DriveHelperSnapshot status = DriveHelperStatus::load();
    EXPECT_EQ(status.phase, DriveHelperPhase::scanning);
    EXPECT_EQ(status.volumeName, "Alpha");
    EXPECT_EQ(status.queuedDrives, std::vector<std::string>{"Beta"});
    EXPECT_EQ(agent->scans().pendingCount(), 1u);

    scanner.hold(false);
    ASSERT_TRUE(until([&] { return scanner.callCount() == 2 && !agent->scans().isScanning(); }));
    EXPECT_EQ(scanner.calls, (std::vector<std::string>{idOf("Alpha"), idOf("Beta")}));
    status = DriveHelperStatus::load();
    EXPECT_EQ(status.phase, DriveHelperPhase::watching);
    EXPECT_EQ(status.lastMessage, "Watching for drives");
    EXPECT_EQ(notified(), (std::vector<std::string>{
        "Orvo indexed Alpha | 7 items in the catalog", "Orvo indexed Beta | 7 items in the catalog"}));

    // Already indexed: seen again after an unplug, recorded again, not scanned again.
    unmount("Alpha", false);
    advance(10s);
    EXPECT_EQ(sql("SELECT is_connected FROM drives WHERE name = 'Alpha';"), "0\n");
    mount("Alpha");
    advance(10s);
    EXPECT_EQ(sql("SELECT is_connected FROM drives WHERE name = 'Alpha';"), "1\n");
    EXPECT_EQ(scanner.callCount(), 2u);
    EXPECT_FALSE(agent->scans().isScanning());
}

TEST_F(DriveHelperAgentTest, OriginCardsAreNeitherRecordedNorWatched)
{
    mount("A001");
    mount("Card"); // a camera card known only by its folders
    fs::create_directories(volumesRoot + "/Card/DCIM/100CANON");
    makeAgent().start();
    advance(10s);

    EXPECT_EQ(sql("SELECT count(*) FROM drives;"), "0\n");
    EXPECT_EQ(scanner.callCount(), 0u);
    EXPECT_TRUE(agent->watcher().roots().empty());
    EXPECT_EQ(DriveHelperStatus::load().lastMessage, "Watching for drives");
}

TEST_F(DriveHelperAgentTest, AutoScanOffRecordsWithoutScanning)
{
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::off, .pauseDuringTransfers = true});
    mount("Alpha");
    makeAgent().start();
    EXPECT_EQ(sql("SELECT is_connected FROM drives;"), "1\n");
    EXPECT_EQ(scanner.callCount(), 0u);
    // The start-up's own status comes last; a drive seen later leaves its name.
    mount("Beta");
    advance(10s);
    EXPECT_EQ(DriveHelperStatus::load().lastMessage, "Recognized Beta");
    EXPECT_EQ(scanner.callCount(), 0u);
}

TEST_F(DriveHelperAgentTest, StartRemovesTheTemporariesOfAKilledWrite)
{
    const std::string root = StavraSupportPaths::primaryRoot();
    const std::string left = root + "/.drive-helper-status.json.k1LL3d";
    ASSERT_TRUE(Files::atomicReplace(left, "{\"phase\":"));
    const timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, left.c_str(), hourAgo, 0), 0);
    makeAgent().start();
    EXPECT_FALSE(Files::itemExists(left));
    EXPECT_TRUE(Files::itemExists(DriveHelperStatus::url()));
}

TEST_F(DriveHelperAgentTest, TransfersAndThePauseDeferScans)
{
    const DriveVolume alpha = mount("Alpha");
    TransferActivity::markStarted({}, {alpha.path() + "/Project"});
    makeAgent().start();

    const std::string waiting = "Backup in progress — Alpha will index when it finishes";
    DriveHelperSnapshot status = DriveHelperStatus::load();
    EXPECT_EQ(status.phase, DriveHelperPhase::deferred);
    EXPECT_EQ(status.deferredReason, waiting);
    EXPECT_EQ(status.queuedDrives, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(notified(), std::vector<std::string>{"Orvo will index Alpha later | " + waiting});

    // Still running at the retry: deferred again with its own text and a new notification.
    for (int beat = 0; beat < 3; ++beat) {
        TransferActivity::heartbeat();
        advance(20s);
    }
    EXPECT_EQ(DriveHelperStatus::load().deferredReason, "Backup still running — Alpha stays queued");
    EXPECT_EQ(notified().size(), 2u);

    // The transfer ends, the user pauses: the same wait.
    TransferActivity::markFinished();
    DriveHelperStatus::saveControl(control(true));
    advance(60s);
    EXPECT_EQ(scanner.callCount(), 0u);
    EXPECT_EQ(agent->scans().deferredCount(), 1u);
    EXPECT_EQ(notified().size(), 3u);

    DriveHelperStatus::saveControl(control(false));
    advance(60s);
    ASSERT_TRUE(until([&] { return scanner.callCount() == 1 && !agent->scans().isScanning(); }));
    EXPECT_EQ(agent->scans().deferredCount(), 0u);
    EXPECT_EQ(DriveHelperStatus::load().lastMessage, "Watching for drives");
}

TEST_F(DriveHelperAgentTest, PendingScansStartOnceThePauseIsLifted)
{
    mount("Alpha");
    mount("Beta");
    scanner.hold(true);
    makeAgent().start();
    ASSERT_TRUE(scanner.waitRunning());
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::destination, .pauseDuringTransfers = false});
    DriveHelperStatus::saveControl(control(true));
    scanner.hold(false);
    ASSERT_TRUE(until([&] { return !agent->scans().isScanning(); }));

    DriveHelperSnapshot status = DriveHelperStatus::load();
    EXPECT_EQ(status.phase, DriveHelperPhase::deferred);
    EXPECT_EQ(status.deferredReason, "Scans paused — resume in the drive status center");
    EXPECT_EQ(status.queuedDrives, std::vector<std::string>{"Beta"});
    EXPECT_EQ(agent->scans().pendingCount(), 1u);

    DriveHelperStatus::saveControl(control(false));
    advance(60s);
    ASSERT_TRUE(until([&] { return scanner.callCount() == 2 && !agent->scans().isScanning(); }));
    EXPECT_EQ(agent->scans().pendingCount(), 0u);
}

TEST_F(DriveHelperAgentTest, CancelEndsTheScanAndIsClearedAfterwards)
{
    mount("Alpha");
    const std::string longPath = std::string(40, 'a') + "/" + std::string(40, 'b'); // 81 characters
    scanner.reports = {{5, longPath, 1}, {6, std::nullopt, 1}};
    scanner.hold(true);
    makeAgent().start();
    ASSERT_TRUE(scanner.waitRunning());
    DriveHelperStatus::saveControl(control(false, idOf("Alpha")));
    ASSERT_TRUE(until([&] { return !agent->scans().isScanning(); }));

    EXPECT_EQ(notified(), std::vector<std::string>{"Orvo scan cancelled | Alpha was left partially indexed."});
    EXPECT_EQ(DriveHelperStatus::loadControl().cancelDriveId, std::nullopt);
}

TEST_F(DriveHelperAgentTest, AnInterruptedScanIsNotReportedAsIndexed)
{
    mount("Alpha");
    scanner.outcome = CatalogScanner::ScanOutcome::interrupted;
    makeAgent().start();
    ASSERT_TRUE(until([&] { return scanner.callCount() == 1 && !agent->scans().isScanning(); }));
    EXPECT_EQ(notified(), std::vector<std::string>{
                              "Orvo scan stopped | Scan of Alpha interrupted — Alpha was disconnected"});
}

TEST_F(DriveHelperAgentTest, AScanTheCatalogCouldNotTakeSaysSo)
{
    mount("Alpha");
    scanner.outcome = CatalogScanner::ScanOutcome::failed;
    makeAgent().start();
    ASSERT_TRUE(until([&] { return scanner.callCount() == 1 && !agent->scans().isScanning(); }));
    EXPECT_EQ(notified(), std::vector<std::string>{
                              "Orvo scan stopped | Scan of Alpha failed — the catalog could not be written"});
}

TEST_F(DriveHelperAgentTest, ProgressShowsTheEndOfLongPathsAtMostOnceASecond)
{
    mount("Alpha");
    const std::string tail79 = std::string(38, 'a') + "/" + std::string(40, 'b');
    scanner.reports = {{100, "aa" + tail79, 1}, {200, "later", 1}, {200, std::nullopt, 1}};
    std::vector<DriveHelperSnapshot> seen;
    scanner.afterReport = [&] { seen.push_back(DriveHelperStatus::load()); };
    makeAgent().start();
    ASSERT_TRUE(until([&] { return scanner.callCount() == 1 && !agent->scans().isScanning(); }));

    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].currentPath, "…" + tail79);
    EXPECT_EQ(seen[0].queuedDrives, std::vector<std::string>{});
    EXPECT_EQ(seen[1].filesScanned, 100) << "a second report within a second writes nothing";
    EXPECT_EQ(seen[2].filesScanned, 200) << "the final report always writes";
    EXPECT_EQ(seen[2].currentPath, std::nullopt);
    EXPECT_EQ(notified(), std::vector<std::string>{"Orvo indexed Alpha | 200 items in the catalog"});
}

TEST_F(DriveHelperAgentTest, AnUnmountDisconnectsTheDriveAtOnceThoughItsFolderStays)
{
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::off, .pauseDuringTransfers = true});
    mount("Alpha");
    mount("Beta");
    makeAgent().start();
    const auto connected = [&] { return sql("SELECT name || '=' || is_connected FROM drives ORDER BY name;"); };
    EXPECT_EQ(agent->watcher().roots().size(), 2u);

    // The folder left behind is no drive: the notice itself disconnects it and ends its watch.
    unmount("Alpha", false);
    agent->handleMountEvents({mountEvent(MountEvent::Kind::unmounted, volumesRoot + "/Alpha")});
    EXPECT_EQ(connected(), "Alpha=0\nBeta=1\n");
    EXPECT_EQ(agent->watcher().roots(), std::vector<std::string>{volumesRoot + "/Beta"});

    // A late notice for a path already dropped brings nothing back.
    agent->handleMountEvents({mountEvent(MountEvent::Kind::unmounted, volumesRoot + "/Alpha")});
    advance(10s);
    EXPECT_EQ(connected(), "Alpha=0\nBeta=1\n");
}

TEST_F(DriveHelperAgentTest, ARoleIsDecidedAgainWhenAnotherMountTakesThePath)
{
    mount("Alpha");
    makeAgent().start();
    ASSERT_TRUE(until([&] { return scanner.callCount() == 1 && !agent->scans().isScanning(); }));
    ASSERT_EQ(agent->watcher().roots(), std::vector<std::string>{volumesRoot + "/Alpha"});

    // A camera card mounted where the drive was, between two polls: an origin now.
    fs::create_directories(volumesRoot + "/Alpha/DCIM/100CANON");
    mountIds[volumesRoot + "/Alpha"] = 2; // a card
    advance(10s);
    EXPECT_TRUE(agent->watcher().roots().empty());
    EXPECT_EQ(scanner.callCount(), 1u);

    // And a destination mounted in its place again is recognised and scanned as new.
    fs::remove_all(volumesRoot + "/Alpha/DCIM");
    mountIds[volumesRoot + "/Alpha"] = 3; // another drive
    uuids[volumesRoot + "/Alpha"] = "BEEF-0001";
    volumes.back().isNetwork = false;
    advance(10s);
    ASSERT_TRUE(until([&] { return scanner.callCount() == 2 && !agent->scans().isScanning(); }));
    EXPECT_EQ(scanner.calls.back(), "beef-0001");
    EXPECT_EQ(agent->watcher().roots(), std::vector<std::string>{volumesRoot + "/Alpha"});

    // Changes seen on one drive are not walked on the drive that takes its place.
    agent->watcher().noteChange(volumesRoot + "/Alpha/Clips", false);
    mountIds[volumesRoot + "/Alpha"] = 4; // a third
    uuids[volumesRoot + "/Alpha"] = "BEEF-0002";
    advance(10s);
    EXPECT_EQ(agent->watcher().takeRequest(volumesRoot + "/Alpha"), std::nullopt);
    EXPECT_EQ(agent->watcher().roots(), std::vector<std::string>{volumesRoot + "/Alpha"});
}

TEST_F(DriveHelperAgentTest, APendingDriveUnpluggedBeforeItsTurnIsDroppedQuietly)
{
    ASSERT_NO_FATAL_FAILURE(scanAlphaWithBetaWaiting());
    unmount("Beta", false);
    scanner.hold(false);
    ASSERT_TRUE(until([&] { return agent->scans().pendingCount() == 0 && !agent->scans().isScanning(); }));

    EXPECT_EQ(scanner.calls, std::vector<std::string>{idOf("Alpha")});
    EXPECT_EQ(notified(), std::vector<std::string>{"Orvo indexed Alpha | 7 items in the catalog"});
    EXPECT_EQ(DriveHelperStatus::load().lastMessage, "Watching for drives");
}

TEST_F(DriveHelperAgentTest, AMountRefreshesNowAndTwiceMoreAndANewMountReplacesThat)
{
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::off, .pauseDuringTransfers = true});
    makeAgent().start();
    const int atStart = listings;
    agent->handleMountEvents({mountEvent(MountEvent::Kind::mounted, volumesRoot + "/Alpha")});
    EXPECT_EQ(listings, atStart + 1);
    advance(1000ms);
    // A second mount within 4 s replaces the refreshes still due from the first.
    mount("Beta");
    agent->handleMountEvents({mountEvent(MountEvent::Kind::mounted, volumesRoot + "/Beta")});
    EXPECT_EQ(listings, atStart + 2);
    EXPECT_EQ(sql("SELECT name FROM drives;"), "Beta\n");
    advance(1000ms); // the first mount's 1.5 s refresh would be due now
    EXPECT_EQ(listings, atStart + 2);
    advance(500ms);
    EXPECT_EQ(listings, atStart + 3);
    advance(2500ms);
    EXPECT_EQ(listings, atStart + 4);
    advance(3000ms); // past the first mount's 4.0 s, before the 10 s poll
    EXPECT_EQ(listings, atStart + 4);
}

TEST_F(DriveHelperAgentTest, UUIDsAreCachedForAMinuteAndPrunedPastSixtyFour)
{
    uuids["/"] = "ABCD-1234";
    makeAgent().start();
    const int atStart = uuidReads;
    const DriveVolume root{.url = "/", .name = "Macintosh HD"};
    EXPECT_EQ(agent->volumes().cachedUUID(root), "abcd-1234");
    EXPECT_EQ(agent->volumes().cachedUUID(root), "abcd-1234");
    EXPECT_EQ(agent->volumes().cachedUUID({.url = volumesRoot + "/Net", .name = "Net", .isNetwork = true}), std::nullopt);
    EXPECT_EQ(uuidReads, atStart + 1) << "read once, never for network volumes";
    advance(60s);
    EXPECT_EQ(agent->volumes().cachedUUID(root), "abcd-1234");
    EXPECT_EQ(uuidReads, atStart + 2);

    const DriveVolume missing{.url = volumesRoot + "/X", .name = "X"};
    EXPECT_EQ(agent->volumes().cachedUUID(missing), std::nullopt);
    EXPECT_EQ(agent->volumes().cachedUUID(missing), std::nullopt);
    EXPECT_EQ(uuidReads, atStart + 3) << "a failed lookup is cached too";

    for (int i = 0; i < 63; ++i) {
        agent->volumes().cachedUUID({.url = volumesRoot + "/V" + std::to_string(i), .name = "V"});
    }
    // 65 entries: pruned to the listed paths, so "/" stays cached and X is read again.
    const int before = uuidReads;
    agent->volumes().cachedUUID(root);
    agent->volumes().cachedUUID(missing);
    EXPECT_EQ(uuidReads, before + 1);
}

TEST_F(DriveHelperAgentTest, ADriveIsConnectedOnlyWhileItsOwnMountIsAtItsPath)
{
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::off, .pauseDuringTransfers = true});
    uuids[volumesRoot + "/Alpha"] = "BEEF-0001";
    mount("Alpha");
    mount("Beta"); // no UUID: filed by its path
    makeAgent().start();
    const auto connected = [&] { return sql("SELECT drive_id || '=' || is_connected FROM drives ORDER BY 1;"); };
    ASSERT_EQ(connected(), "beef-0001=1\n" + idOf("Beta") + "=1\n");

    // Camera cards mounted at both old paths: neither drive is back.
    for (const char* name : {"Alpha", "Beta"}) {
        unmount(name, false);
        fs::create_directories(volumesRoot + "/" + name + "/DCIM/100CANON");
        mount(name);
        mountIds[volumesRoot + "/" + name] = 2;
    }
    uuids.erase(volumesRoot + "/Alpha");
    advance(10s);
    EXPECT_EQ(connected(), "beef-0001=0\n" + idOf("Beta") + "=0\n");

    // Another destination without a UUID at Alpha's path is a drive of its own.
    fs::remove_all(volumesRoot + "/Alpha/DCIM");
    mountIds[volumesRoot + "/Alpha"] = 3;
    advance(10s);
    EXPECT_EQ(connected(), "beef-0001=0\n" + idOf("Alpha") + "=1\n" + idOf("Beta") + "=0\n");
}

TEST_F(DriveHelperAgentTest, AScanWhoseMountLeavesItsPathIsInterruptedAndNotStamped)
{
    mount("Alpha");
    scanner.hold(true);
    makeAgent().start();
    ASSERT_TRUE(scanner.waitRunning());

    // A camera card takes the path while the drive is scanned.
    fs::create_directories(volumesRoot + "/Alpha/DCIM/100CANON");
    mountIds[volumesRoot + "/Alpha"] = 2;
    advance(10s);
    ASSERT_TRUE(until([&] { return !agent->scans().isScanning(); }));
    EXPECT_EQ(notified(), std::vector<std::string>{"Orvo scan stopped | Scan of Alpha interrupted — Alpha was disconnected"});
    EXPECT_EQ(sql("SELECT last_scan_at IS NULL, is_connected FROM drives;"), "1|0\n");
    EXPECT_EQ(scanner.callCount(), 1u);
}

// A scan cut short is never stamped, not even for a moment: a kill in that moment would
// keep a partial scan stamped for good. The catalog itself notes every stamp it is given.
TEST_F(DriveHelperAgentTest, AScanCutShortIsNeverStampedNotEvenForAMoment)
{
    sql("CREATE TABLE stamps_seen(drive_id TEXT);"
        "CREATE TRIGGER note_stamps AFTER UPDATE OF last_scan_at ON drives WHEN NEW.last_scan_at IS NOT NULL"
        " BEGIN INSERT INTO stamps_seen VALUES (NEW.drive_id); END;");
    // The user's pause holds the real scanner at its first batch of 1000 rows.
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::destination, .pauseDuringTransfers = false});
    DriveHelperStatus::saveControl(control(true));
    struct Case {
        const char* drive;
        std::function<void(const std::string& path)> cut;
    };
    const std::vector<Case> cases = {
        {"Alpha",
            [&](const std::string& path) {
                // A camera card takes the drive's path.
                fs::create_directories(path + "/DCIM/100CANON");
                mountIds[path] = 2;
                advance(10s);
                ASSERT_TRUE(until([&] { return !agent->scans().isScanning(); }));
            }},
        {"Beta", [&](const std::string&) { agent.reset(); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.drive);
        const std::string path = mount(test.drive).path();
        for (int i = 0; i < 1500; ++i) {
            std::ofstream(path + "/" + std::to_string(i) + ".mov");
        }
        makeAgent([](auto&&... args) { return CatalogScanner::scanVolume(args...); }).start();
        ASSERT_TRUE(until([&] { return sql("SELECT count(*) FROM files WHERE drive_id = '" + idOf(test.drive) + "';")
                                    == "1000\n"; }));
        test.cut(path);
        agent.reset();
        EXPECT_EQ(sql("SELECT count(*) FROM stamps_seen;"), "0\n");
        EXPECT_EQ(sql("SELECT count(*) FROM drives WHERE last_scan_at IS NOT NULL;"), "0\n");
        unmount(test.drive, true);
    }
}

TEST_F(DriveHelperAgentTest, ChangesLeftWhenADriveIsUnmountedAreWalkedWhenItIsBack)
{
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::off, .pauseDuringTransfers = true});
    uuids[volumesRoot + "/Alpha"] = "BEEF-0001";
    mount("Alpha");
    makeAgent().start();
    const std::string clips = volumesRoot + "/Alpha/Clips";
    fs::create_directories(clips);
    agent->watcher().noteChange(clips, false);

    // Ejected before the quiet period was over, plugged in again at another path.
    unmount("Alpha", true);
    agent->handleMountEvents({mountEvent(MountEvent::Kind::unmounted, volumesRoot + "/Alpha")});
    EXPECT_TRUE(agent->watcher().roots().empty());
    uuids[volumesRoot + "/Alpha 1"] = "BEEF-0001";
    mount("Alpha 1");
    fs::create_directories(volumesRoot + "/Alpha 1/Clips");
    agent->handleMountEvents({mountEvent(MountEvent::Kind::mounted, volumesRoot + "/Alpha 1")});

    const auto request = agent->watcher().takeRequest(volumesRoot + "/Alpha 1");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->dirs, std::vector<std::string>{volumesRoot + "/Alpha 1/Clips"});
    EXPECT_FALSE(request->fullVolume);
}

// Changes are on disk from when they are noticed until they are walked, through an
// eject, a stop, and a start while the drive is out.
TEST_F(DriveHelperAgentTest, WhatIsStillToWalkIsKeptOnDiskUntilWalked)
{
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::off, .pauseDuringTransfers = true});
    uuids[volumesRoot + "/Alpha"] = "BEEF-0001";
    const std::string clips = mount("Alpha").path() + "/Clips";
    fs::create_directories(clips);
    makeAgent().start();
    const PendingWalks::ByDrive noticed = {{"beef-0001", {"Clips"}}};

    std::ofstream(clips + "/a.mov") << "frames";
    ASSERT_TRUE(until([&] { return PendingWalks::load() == noticed; })) << "kept before the quiet period";

    unmount("Alpha", false);
    agent->handleMountEvents({mountEvent(MountEvent::Kind::unmounted, volumesRoot + "/Alpha")});
    agent.reset();
    EXPECT_EQ(PendingWalks::load(), noticed);
    makeAgent().start();
    advance(30s);
    EXPECT_EQ(PendingWalks::load(), noticed) << "kept while the drive is out";

    mount("Alpha");
    agent->handleMountEvents({mountEvent(MountEvent::Kind::mounted, volumesRoot + "/Alpha")});
    advance(20s);
    ASSERT_TRUE(until([&] { return !Files::itemExists(PendingWalks::url()); })) << "taken out once walked";
    EXPECT_EQ(sql("SELECT relative_path FROM files ORDER BY 1;"), "Clips/a.mov\n");
}

// A change past the walk's limit is walked in rounds, one after the other, until all of
// it is in the catalog; the user hears of it once.
TEST_F(DriveHelperAgentTest, ABigChangeIsWalkedInRoundsWithOneNotification)
{
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::off, .pauseDuringTransfers = true});
    const std::string day = mount("Alpha").path() + "/Day1";
    fs::create_directories(day);
    makeAgent().start();
    for (int i = 0; i < 10050; ++i) {
        std::ofstream(day + "/" + std::to_string(i) + ".mov") << i;
    }
    ASSERT_TRUE(until([&] { return Files::itemExists(PendingWalks::url()); }));
    const auto cataloged = [&] { return sql("SELECT count(*) FROM files WHERE parent_directory = 'Day1';"); };
    for (int drain = 0; drain < 10 && cataloged() != "10050\n"; ++drain) {
        advance(20s);
        until([&] { return agent->watcher().quietRoots(0).size() == 1 || !Files::itemExists(PendingWalks::url()); });
    }
    EXPECT_EQ(cataloged(), "10050\n");
    EXPECT_TRUE(until([&] { return !Files::itemExists(PendingWalks::url()); }));
    EXPECT_EQ(notified().size(), 1u) << ::testing::PrintToString(notified());
}

TEST_F(DriveHelperAgentTest, LeavesTheStatusSayingItStopped)
{
    mount("Alpha");
    scanner.hold(true);
    makeAgent().start();
    ASSERT_TRUE(scanner.waitRunning());
    agent.reset();
    DriveHelperSnapshot status = DriveHelperStatus::load();
    EXPECT_EQ(status.phase, DriveHelperPhase::idle);
    EXPECT_EQ(status.lastMessage, "Orvo drive helper stopped — the scan of Alpha was interrupted and starts again with it");

    scanner.hold(false);
    makeAgent().start();
    ASSERT_TRUE(until([&] { return scanner.callCount() == 2 && !agent->scans().isScanning(); }));
    agent.reset();
    status = DriveHelperStatus::load();
    EXPECT_EQ(status.phase, DriveHelperPhase::idle);
    EXPECT_EQ(status.lastMessage, "Orvo drive helper stopped");
}

TEST_F(DriveHelperAgentTest, ADriveMountedAgainWhileItsScanWaitsIsScannedFromItsNewMount)
{
    ASSERT_NO_FATAL_FAILURE(scanAlphaWithBetaWaiting());

    mountIds[volumesRoot + "/Beta"] = 2; // unplugged and plugged in again between two polls
    advance(10s);
    EXPECT_EQ(agent->scans().pendingCount(), 1u);
    scanner.hold(false);
    ASSERT_TRUE(until([&] { return scanner.callCount() == 2 && !agent->scans().isScanning(); }));
    EXPECT_EQ(scanner.calls, (std::vector<std::string>{idOf("Alpha"), idOf("Beta")}));
}

// A drive whose mount leaves its path while the agent looks at it, and is back before
// any listing could see it gone, with the same mount id: the agent looks at it afresh,
// and records and scans it.
TEST_F(DriveHelperAgentTest, ADriveGoneAndBackUnseenIsLookedAtAfresh)
{
    struct Case {
        std::string drive;
        std::function<void()> startAndLeave;
    };
    const std::vector<Case> cases = {
        {"Look", [&] {
             // Right after the listing, as its layout is looked at.
             mount("Look");
             afterListing = [&] { setAway("Look", true); };
             makeAgent().start();
         }},
        {"Scan", [&] {
             // The user at work holds the scan back until the drive has gone.
             mount("Scan");
             CatalogActivity::noteUserActivity(*catalog);
             makeAgent().start();
             ASSERT_TRUE(agent->scans().isScanning());
             setAway("Scan", true);
             advance(3s);
             ASSERT_TRUE(until([&] { return !agent->scans().isScanning(); }));
         }},
        {"Beta", [&] {
             // Gone when its turn comes after Alpha's scan.
             ASSERT_NO_FATAL_FAILURE(scanAlphaWithBetaWaiting());
             setAway("Beta", true);
             scanner.hold(false);
             ASSERT_TRUE(until([&] { return !agent->scans().isScanning() && agent->scans().pendingCount() == 0; }));
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.drive);
        ASSERT_NO_FATAL_FAILURE(test.startAndLeave());
        const std::string scanned = "SELECT last_scan_at IS NOT NULL FROM drives WHERE name = '" + test.drive + "';";
        ASSERT_NE(sql(scanned), "1\n");
        setAway(test.drive, false);
        advance(10s); // a poll
        EXPECT_TRUE(until([&] { return sql(scanned) == "1\n"; }));
        agent.reset();
        volumes.resize(1); // every drive goes, "/" stays
    }
}
