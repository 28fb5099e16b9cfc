// The real program against real mounts: tmpfs, loop-mounted ext4 and exFAT (exfat-fuse)
// drives under a volumes root of the test's own, in a mount namespace of its own (root
// only; the second-instance test needs none).
#include "CatalogCore/DriveHelperConfig.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/LandedEvent.h"
#include "Platform/Files.h"
#include "Platform/Subprocess.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string contents(const std::string& path)
{
    std::string text;
    Files::readAll(path, text);
    return text;
}

// A space, a tab, a backslash, a line feed and letters outside ASCII: mountinfo escapes
// the first four.
const std::string oddLabel = "Média Disk\t\\Ünï\ncode";

class DriveHelperEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const auto& folder : {home, volumes, stage, runtime}) {
            fs::create_directories(folder);
        }
        environment.set("HOME", home).set("XDG_DATA_HOME", std::nullopt);
    }

    void TearDown() override
    {
        agent.reset();
        for (auto point = mounts.rbegin(); point != mounts.rend(); ++point) {
            umount2(point->c_str(), MNT_DETACH);
        }
        for (const auto& device : loops) {
            Subprocess::run({"losetup", "-d", device});
        }
    }

    // A mount namespace of the test's own, which the agent started later inherits.
    bool privateMounts()
    {
        if (geteuid() != 0) {
            return false;
        }
        return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }

    void startAgent()
    {
        Subprocess::Options options;
        options.environment = std::vector<std::string>{"HOME=" + home, "ORVO_VOLUMES_ROOT=" + volumes,
            "XDG_RUNTIME_DIR=" + runtime, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        // Its log goes to a file: a pipe nobody reads would fill and stop it.
        agent = std::make_unique<Subprocess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" 2>>\"$1\"", ORVO_DRIVE_HELPER_BINARY, logFile},
            options);
        // A start over 150,000 folders takes a sanitizer build on a busy machine well over ten
        // seconds.
        ASSERT_TRUE(eventually([&] { return lastMessage() == "Watching for drives"; }, 120s)) << contents(logFile);
    }

    std::string sql(const std::string& statement) const
    {
        return Subprocess::run({"sqlite3", "-cmd", ".timeout 10000", database}, statement).out;
    }
    nlohmann::json status() const
    {
        const auto json = nlohmann::json::parse(contents(support + "/drive-helper-status.json"), nullptr, false);
        return json.is_object() ? json : nlohmann::json::object();
    }
    std::string lastMessage() const { return status().value("lastMessage", ""); }
    std::vector<LandedEvent> landed() const
    {
        std::istringstream journal(contents(support + "/orvo-landed-events.jsonl"));
        std::vector<LandedEvent> events;
        for (std::string line; std::getline(journal, line);) {
            if (auto event = LandedEvent::fromJson(nlohmann::json::parse(line, nullptr, false))) {
                events.push_back(*event);
            }
        }
        return events;
    }

    // Mounts a filled tmpfs at the point in one step, as a drive arrives.
    void mountTmpfs(const std::string& point, const std::function<void(const std::string&)>& fill)
    {
        ASSERT_EQ(mount("tmpfs", stage.c_str(), "tmpfs", 0, "size=64m,nr_inodes=400k"), 0);
        fill(stage);
        fs::create_directories(point);
        ASSERT_EQ(mount(stage.c_str(), point.c_str(), nullptr, MS_MOVE, nullptr), 0);
        mounts.push_back(point);
    }
    // A loop device over a new image file of the size; its path.
    std::string loopImage(const std::string& name)
    {
        const std::string image = temporary / name;
        std::ofstream(image).close();
        fs::resize_file(image, 16 << 20);
        const auto attached = Subprocess::run({"losetup", "--find", "--show", image});
        EXPECT_EQ(attached.exitStatus, 0) << attached.err;
        std::string device = attached.out;
        while (!device.empty() && device.back() == '\n') {
            device.pop_back();
        }
        loops.push_back(device);
        return device;
    }
    void run(const std::vector<std::string>& argv)
    {
        const auto result = Subprocess::run(argv);
        ASSERT_EQ(result.exitStatus, 0) << argv[0] << ": " << result.err;
    }

    TemporaryDirectory temporary;
    const std::string home = temporary / "home";
    const std::string volumes = temporary / "Volumes";
    const std::string stage = temporary / "stage";
    const std::string runtime = temporary / "runtime";
    const std::string logFile = temporary / "agent.log";
    const std::string support = home + "/.local/share/STAVRA";
    const std::string database = support + "/file-catalog/orvo-catalog.sqlite";
    ScopedEnvironment environment;
    std::vector<std::string> mounts;
    std::vector<std::string> loops;
    std::unique_ptr<Subprocess> agent;
};

} // namespace

TEST_F(DriveHelperEndToEnd, ScansADriveAndRecordsOnlyWhatArrivesOrGoesLater)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    startAgent();

    // A drive whose label mountinfo has to escape arrives filled: one folder of 50 clips.
    const std::string drive = volumes + "/" + oddLabel;
    mountTmpfs(drive, [](const std::string& root) {
        fs::create_directories(root + "/Clips");
        for (int i = 0; i < 50; ++i) {
            std::ofstream(root + "/Clips/A" + std::to_string(100 + i) + ".mov") << "frames";
        }
    });
    const std::string driveId = "path:" + drive;
    ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 60s))
        << status().dump() << contents(logFile);
    EXPECT_TRUE(eventually([&] { return lastMessage() == "Watching for drives"; }, 60s));
    EXPECT_EQ(sql("SELECT drive_id = '" + driveId + "', name = '" + oddLabel + "', is_connected FROM drives;"), "1|1|1\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "51\n");

    // One clip lands beside the 50, with a name that would climb out of the drive as a
    // catalog path: one journal line, for the clip; the other name is not recorded.
    std::ofstream(drive + "/Clips/A200.mov") << "new frames";
    std::ofstream(drive + "/Clips/x\\..\\..\\..\\etc\\passwd") << "not a clip";
    ASSERT_TRUE(eventually([&] { return lastMessage() == "Noticed 1 new files on " + oddLabel + " — catalog updated"; }, 90s))
        << status().dump();
    const auto events = landed();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rel, "Clips/A200.mov");
    EXPECT_EQ(events[0].abs, drive + "/Clips/A200.mov");
    EXPECT_EQ(events[0].driveId, driveId);
    EXPECT_EQ(events[0].size, 10);
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "52\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE relative_path LIKE '%passwd%' OR relative_path LIKE '%..%';"), "0\n");

    // A rename: the old row goes, the new one comes, and the renamed file is an arrival.
    fs::rename(drive + "/Clips/A100.mov", drive + "/Clips/Renamed.mov");
    ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM files WHERE file_name = 'Renamed.mov';") == "1\n"; }, 90s));
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE file_name = 'A100.mov';"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files_fts WHERE file_name = 'A100.mov';"), "0\n");
    EXPECT_EQ(landed().size(), 2u);

    // Unplugged with its folder left behind: disconnected at once, not at the next poll.
    ASSERT_EQ(umount2(drive.c_str(), MNT_DETACH), 0);
    mounts.pop_back();
    ASSERT_TRUE(fs::is_directory(drive));
    EXPECT_TRUE(eventually([&] { return sql("SELECT is_connected FROM drives;") == "0\n"; }, 30s));
}

TEST_F(DriveHelperEndToEnd, OnlyMountPointsAreDrivesAndAMountDecidesItsRole)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    // Folders made before any mount: one stays plain, two receive drives later.
    for (const char* name : {"Plain", "Media", "Card"}) {
        fs::create_directories(volumes + "/" + name);
    }
    std::ofstream(volumes + "/Plain/notes.txt") << "not a drive";
    startAgent();
    EXPECT_EQ(sql("SELECT count(*) FROM drives;"), "0\n");

    // An ext4 drive mounted onto the existing folder is recognised by its UUID and scanned.
    const std::string content = temporary / "content";
    fs::create_directories(content + "/Project");
    std::ofstream(content + "/Project/cut.mov") << "frames";
    const std::string image = loopImage("media.img");
    run({"mke2fs", "-q", "-F", "-t", "ext4", "-U", "0F4A1C2E-3B5D-4E6F-8A9B-0C1D2E3F4A5B", "-d", content, image});
    const std::string media = volumes + "/Media";
    run({"mount", "-t", "ext4", image, media});
    mounts.push_back(media);
    ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 60s))
        << status().dump() << contents(logFile);
    EXPECT_EQ(sql("SELECT drive_id, name, is_connected FROM drives;"), "0f4a1c2e-3b5d-4e6f-8a9b-0c1d2e3f4a5b|Media|1\n");
    EXPECT_EQ(sql("SELECT relative_path FROM files ORDER BY 1;"), "Project\nProject/cut.mov\n");

    // A camera card moved onto a folder that was there before is an origin: never recorded.
    mountTmpfs(volumes + "/Card", [](const std::string& root) {
        fs::create_directories(root + "/DCIM/100CANON");
        std::ofstream(root + "/DCIM/100CANON/IMG_0001.JPG") << "jpeg";
    });
    std::this_thread::sleep_for(6s); // the mount's own refresh and its settle burst
    EXPECT_EQ(sql("SELECT name FROM drives;"), "Media\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE relative_path LIKE 'DCIM%';"), "0\n");

    // Unmounted with the folder left: disconnected; the folder itself is no drive.
    ASSERT_EQ(umount2(media.c_str(), 0), 0);
    mounts.erase(std::find(mounts.begin(), mounts.end(), media));
    EXPECT_TRUE(eventually([&] { return sql("SELECT is_connected FROM drives;") == "0\n"; }, 30s));
    std::this_thread::sleep_for(11s); // a poll
    EXPECT_EQ(sql("SELECT drive_id, is_connected FROM drives;"), "0f4a1c2e-3b5d-4e6f-8a9b-0c1d2e3f4a5b|0\n");
}

TEST_F(DriveHelperEndToEnd, OneFileSystemMountedAtTwoPointsIsOneDrive)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string device = loopImage("exfat.img");
    run({"mkfs.exfat", "-L", "Shoot", device});
    const std::string first = volumes + "/Shoot";
    const std::string second = volumes + "/Shoot again";
    fs::create_directories(first);
    fs::create_directories(second);
    run({"mount.exfat-fuse", device, first});
    mounts.push_back(first);
    fs::create_directories(first + "/Day1");
    std::ofstream(first + "/Day1/a.mov") << "frames";
    ASSERT_EQ(mount(first.c_str(), second.c_str(), nullptr, MS_BIND, nullptr), 0);
    mounts.push_back(second);

    startAgent();
    ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 60s))
        << status().dump();
    EXPECT_EQ(sql("SELECT name, mount_path FROM drives;"), "Shoot|" + first + "\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "2\n");

    std::ofstream(first + "/Day1/b.mov") << "more frames";
    ASSERT_TRUE(eventually([&] { return lastMessage() == "Noticed 1 new files on Shoot — catalog updated"; }, 90s))
        << status().dump();
    std::this_thread::sleep_for(5s); // a second walk, were there one, would have run by now
    EXPECT_EQ(landed().size(), 1u);
    EXPECT_EQ(contents(logFile).find("within a transaction"), std::string::npos);
}

TEST_F(DriveHelperEndToEnd, ManyUnwatchedFoldersStayQuietUntilSomethingLands)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    // The agent sees a small share of inotify watches: 150,000 folders are far past it.
    const std::string limit = temporary / "max_user_watches";
    std::ofstream(limit) << "2000\n";
    ASSERT_EQ(mount(limit.c_str(), "/proc/sys/fs/inotify/max_user_watches", nullptr, MS_BIND, nullptr), 0);
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::off, .pauseDuringTransfers = true});

    const std::string drive = volumes + "/Archive";
    mountTmpfs(drive, [](const std::string& root) {
        for (int a = 0; a < 150; ++a) {
            const std::string top = root + "/" + std::to_string(a);
            ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
            for (int b = 0; b < 999; ++b) {
                ASSERT_EQ(mkdir((top + "/" + std::to_string(b)).c_str(), 0755), 0);
            }
        }
    });
    startAgent();
    ASSERT_TRUE(eventually([&] { return sql("SELECT name FROM drives;") == "Archive\n"; }, 60s));

    // Nothing lands: nothing is noticed, walked or journaled.
    std::this_thread::sleep_for(30s);
    EXPECT_EQ(lastMessage(), "Watching for drives");
    EXPECT_TRUE(landed().empty());
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "0\n");

    // A clip lands in a folder deep in the part no watch covers.
    std::ofstream(drive + "/149/998/clip.mov") << "frames";
    ASSERT_TRUE(eventually([&] { return lastMessage() == "Noticed 1 new files on Archive — catalog updated"; }, 60s))
        << status().dump();
    const auto events = landed();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rel, "149/998/clip.mov");
}

TEST_F(DriveHelperEndToEnd, ASecondAgentExitsAtOnceWithAClearMessage)
{
    startAgent();
    Subprocess::Options options;
    options.environment = std::vector<std::string>{
        "HOME=" + home, "ORVO_VOLUMES_ROOT=" + volumes, "XDG_RUNTIME_DIR=" + runtime, "PATH=/usr/bin:/bin"};
    const auto second = Subprocess::run({"timeout", "20", ORVO_DRIVE_HELPER_BINARY}, "", options);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.err.find("OrvoDriveHelper is already running for this user"), std::string::npos) << second.err;
    EXPECT_EQ(lastMessage(), "Watching for drives");
}

TEST_F(DriveHelperEndToEnd, SigtermDuringAScanEndsInOrder)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    // The user's pause holds the scan at its first batch of 1000 rows, so the signal
    // surely comes in the middle of it.
    DriveHelperConfig::save({.autoScan = DriveHelperAutoScan::destination, .pauseDuringTransfers = false});
    DriveHelperControl pause;
    pause.paused = true;
    DriveHelperStatus::saveControl(pause);
    startAgent();
    mountTmpfs(volumes + "/Big", [](const std::string& root) {
        for (int folder = 0; folder < 10; ++folder) {
            const std::string path = root + "/" + std::to_string(folder);
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            for (int file = 0; file < 300; ++file) {
                std::ofstream(path + "/" + std::to_string(file) + ".mov");
            }
        }
    });
    ASSERT_TRUE(eventually([&] { return status().value("filesScanned", 0) >= 100; }, 60s)) << status().dump();
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(status().value("phase", ""), "scanning");
    ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
    const auto stopping = std::chrono::steady_clock::now();
    const auto result = agent->finish();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 60s);
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
    // What was recorded stays; the drive is not taken for scanned, so it is scanned again.
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "1000\n");
    EXPECT_EQ(sql("SELECT last_scan_at IS NULL FROM drives;"), "1\n");
    EXPECT_NE(contents(logFile).find("Stopping on SIGTERM"), std::string::npos) << contents(logFile);
}
