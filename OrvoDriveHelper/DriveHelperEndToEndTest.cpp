// The real program against real mounts: tmpfs, loop-mounted ext4 and exFAT (exfat-fuse)
// drives under a volumes root of the test's own, in a mount namespace of its own (root
// only; the second-instance test needs none).
#include "CatalogCore/DriveHelperConfig.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/LandedEvent.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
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

    Subprocess::Options programOptions() const
    {
        Subprocess::Options options;
        options.environment = std::vector<std::string>{"HOME=" + home, "ORVO_VOLUMES_ROOT=" + volumes,
            "XDG_RUNTIME_DIR=" + runtime, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        return options;
    }

    void launchAgent()
    {
        // Its log goes to a file: a pipe nobody reads would fill and stop it.
        agent = std::make_unique<Subprocess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" 2>>\"$1\"", ORVO_DRIVE_HELPER_BINARY, logFile},
            programOptions());
    }
    void startAgent()
    {
        launchAgent();
        // A start over 150,000 folders takes a sanitizer build on a busy machine well over ten
        // seconds.
        ASSERT_TRUE(eventually([&] { return lastMessage() == "Watching for drives"; }, 120s)) << contents(logFile);
    }

    // The drive mounted at the point before the agent starts, and scanned by it.
    void startWithScannedDrive(const std::string& device, const std::string& point)
    {
        fs::create_directories(point);
        run({"mount", "-t", "ext4", device, point});
        mounts.push_back(point);
        startAgent();
        ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 60s))
            << status().dump() << contents(logFile);
        ASSERT_TRUE(eventually([&] { return lastMessage() == "Watching for drives"; }, 30s));
    }

    // The hits of the MCP server's catalog_search, as a client gets them.
    nlohmann::json searchHits(const std::string& query) const
    {
        const nlohmann::json call = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
            {"params", {{"name", "catalog_search"}, {"arguments", {{"query", query}}}}}};
        const auto server = Subprocess::run({ORVO_MEDIA_MCP_BINARY},
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})" "\n" + call.dump() + "\n",
            programOptions());
        std::istringstream replies(server.out);
        for (std::string line; std::getline(replies, line);) {
            const auto reply = nlohmann::json::parse(line, nullptr, false);
            if (reply.is_object() && reply.value("id", 0) == 2 && reply.contains("result")) {
                return nlohmann::json::parse(reply["result"]["content"][0].value("text", ""), nullptr, false)["hits"];
            }
        }
        ADD_FAILURE() << server.out << server.err;
        return nlohmann::json::array();
    }

    // A session of the official MCP client with the MCP server, open until it is destroyed.
    std::unique_ptr<Subprocess> openMCPSession() const
    {
        auto session = std::make_unique<Subprocess>(
            std::vector<std::string>{ORVO_NODE_EXECUTABLE, ORVO_MCP_SESSION_SCRIPT, ORVO_MEDIA_MCP_BINARY}, programOptions());
        EXPECT_EQ(session->readLine(60s), R"({"connected":true})");
        return session;
    }
    // A tool call in the session: the result as the client got it.
    static nlohmann::json callTool(Subprocess& session, const std::string& name, const nlohmann::json& arguments)
    {
        session.write(nlohmann::json {{"name", name}, {"arguments", arguments}}.dump() + "\n");
        const auto line = session.readLine(60s);
        auto result = nlohmann::json::parse(line.value_or(""), nullptr, false);
        if (!result.is_object()) {
            ADD_FAILURE() << name << " answered " << line.value_or("nothing");
            return nlohmann::json::object();
        }
        return result;
    }

    // The one text item of a tool's result; empty when there is none.
    static std::string toolText(const nlohmann::json& result)
    {
        const auto content = result.find("content");
        if (content == result.end() || !content->is_array() || content->empty() || !(*content)[0].is_object()) {
            return "";
        }
        return (*content)[0].value("text", "");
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
    // The lines of the agent's log that hold the text.
    size_t logLinesWith(const std::string& text) const
    {
        std::istringstream log(contents(logFile));
        size_t count = 0;
        for (std::string line; std::getline(log, line);) {
            count += line.find(text) != std::string::npos;
        }
        return count;
    }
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
    // An ext4 drive with that UUID holding Project/cut.mov, on a loop device; the device.
    std::string ext4Drive(const std::string& name, const std::string& uuid)
    {
        const std::string content = temporary / ("content of " + name);
        fs::create_directories(content + "/Project");
        std::ofstream(content + "/Project/cut.mov") << "frames";
        const std::string device = loopImage(name + ".img");
        run({"mke2fs", "-q", "-F", "-t", "ext4", "-U", uuid, "-d", content, device});
        return device;
    }
    // Empty clips in numbered folders: `folders` of them, `files` in each.
    static void fillClips(const std::string& root, int folders, int files)
    {
        for (int folder = 0; folder < folders; ++folder) {
            const std::string path = root + "/" + std::to_string(folder);
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
            for (int file = 0; file < files; ++file) {
                std::ofstream(path + "/" + std::to_string(file) + ".mov");
            }
        }
    }
    static void fillCard(const std::string& root)
    {
        fs::create_directories(root + "/DCIM/100CANON");
        std::ofstream(root + "/DCIM/100CANON/IMG_0001.JPG") << "jpeg";
    }
    // The agent started, then a drive arrived at the point, holding an empty folder, and
    // was scanned.
    void startThenScanNearlyEmptyDrive(const std::string& point)
    {
        startAgent();
        mountTmpfs(point, [](const std::string& root) { fs::create_directories(root + "/Old"); });
        ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 60s))
            << status().dump();
    }
    // The agent sees a small share of inotify watches (1,000): it checks the folders past
    // it by their times, and holds few of the user's watches.
    void limitWatches()
    {
        const std::string limit = temporary / "max_user_watches";
        std::ofstream(limit) << "2000\n";
        ASSERT_EQ(mount(limit.c_str(), "/proc/sys/fs/inotify/max_user_watches", nullptr, MS_BIND, nullptr), 0);
    }
    // Unmounted as the desktop's eject leaves it: the folder stays.
    void eject(const std::string& point)
    {
        ASSERT_EQ(umount2(point.c_str(), MNT_DETACH), 0) << point;
        std::erase(mounts, point);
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
    ASSERT_TRUE(eventually([&] { return lastMessage() == "Noticed 1 new file on " + oddLabel + " — catalog updated"; }, 90s))
        << status().dump();
    const auto events = landed();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rel, "Clips/A200.mov");
    EXPECT_EQ(events[0].abs, drive + "/Clips/A200.mov");
    EXPECT_EQ(events[0].driveId, driveId);
    EXPECT_EQ(events[0].size, 10);
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "52\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE relative_path LIKE '%passwd%' OR relative_path LIKE '%..%';"), "0\n");

    // A rename: the old row goes, the new one comes, and nothing arrived.
    fs::rename(drive + "/Clips/A100.mov", drive + "/Clips/Renamed.mov");
    ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM files WHERE file_name = 'Renamed.mov';") == "1\n"; }, 90s));
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE file_name = 'A100.mov';"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files_fts WHERE file_name = 'A100.mov';"), "0\n");
    EXPECT_EQ(landed().size(), 1u);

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
    const std::string image = ext4Drive("media", "0F4A1C2E-3B5D-4E6F-8A9B-0C1D2E3F4A5B");
    const std::string media = volumes + "/Media";
    run({"mount", "-t", "ext4", image, media});
    mounts.push_back(media);
    ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 60s))
        << status().dump() << contents(logFile);
    EXPECT_EQ(sql("SELECT drive_id, name, is_connected FROM drives;"), "0f4a1c2e-3b5d-4e6f-8a9b-0c1d2e3f4a5b|Media|1\n");
    EXPECT_EQ(sql("SELECT relative_path FROM files ORDER BY 1;"), "Project\nProject/cut.mov\n");

    // A camera card moved onto a folder that was there before is an origin: never recorded.
    mountTmpfs(volumes + "/Card", fillCard);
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
    ASSERT_TRUE(eventually([&] { return lastMessage() == "Noticed 1 new file on Shoot — catalog updated"; }, 90s))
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
    // 150,000 folders are far past the agent's share of watches.
    ASSERT_NO_FATAL_FAILURE(limitWatches());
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
    ASSERT_TRUE(eventually([&] { return lastMessage() == "Noticed 1 new file on Archive — catalog updated"; }, 60s))
        << status().dump();
    const auto events = landed();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rel, "149/998/clip.mov");
}

// One agent per catalog, whatever the environment of the second: the same login
// session, none (su, cron), or another one.
TEST_F(DriveHelperEndToEnd, ASecondAgentExitsAtOnceWithAClearMessage)
{
    startAgent();
    const std::string otherRuntime = temporary / "other runtime";
    fs::create_directories(otherRuntime);
    for (const auto& runtimeFolder : std::vector<std::optional<std::string>>{runtime, std::nullopt, otherRuntime}) {
        SCOPED_TRACE(runtimeFolder.value_or("no XDG_RUNTIME_DIR"));
        Subprocess::Options options;
        options.environment = std::vector<std::string>{"HOME=" + home, "ORVO_VOLUMES_ROOT=" + volumes, "PATH=/usr/bin:/bin"};
        if (runtimeFolder) {
            options.environment->push_back("XDG_RUNTIME_DIR=" + *runtimeFolder);
        }
        const auto second = Subprocess::run({"timeout", "20", ORVO_DRIVE_HELPER_BINARY}, "", options);
        EXPECT_EQ(second.exitStatus, 1);
        EXPECT_NE(second.err.find("OrvoDriveHelper is already running for this user"), std::string::npos) << second.err;
        // The first one runs on, and the status file is still its own.
        EXPECT_EQ(kill(agent->pid(), 0), 0);
        EXPECT_EQ(status().value("phase", ""), "watching");
        EXPECT_EQ(lastMessage(), "Watching for drives");
    }
}

// Agents of two support folders (another XDG_DATA_HOME) that share the legacy catalog
// folder: the second meets the first one's lock there.
TEST_F(DriveHelperEndToEnd, AgentsSharingTheLegacyCatalogFolderAreOne)
{
    fs::create_directories(home + "/.stavra-catalog");
    const auto withDataHome = [&](const std::string& data) {
        Subprocess::Options options = programOptions();
        options.environment->push_back("XDG_DATA_HOME=" + data);
        return options;
    };
    Subprocess first({"/bin/sh", "-c", "exec \"$0\" 2>>\"$1\"", ORVO_DRIVE_HELPER_BINARY, logFile},
        withDataHome(home + "/data-a"));
    ASSERT_TRUE(eventually([&] {
        return contents(home + "/data-a/STAVRA/drive-helper-status.json").find("Watching for drives") != std::string::npos;
    }, 120s)) << contents(logFile);
    ASSERT_TRUE(fs::exists(home + "/.stavra-catalog/orvo-catalog.sqlite"));

    const auto second = Subprocess::run({"timeout", "20", ORVO_DRIVE_HELPER_BINARY}, "", withDataHome(home + "/data-b"));
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.err.find("OrvoDriveHelper is already running for this user ("
                  + fs::canonical(home + "/.stavra-catalog").string() + " is locked)"),
        std::string::npos) << second.err;
    EXPECT_FALSE(fs::exists(home + "/data-b/STAVRA/drive-helper-status.json"));
    ASSERT_EQ(kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(first.finish().exitStatus, 0);
}

// An agent of another home whose catalog folder is a link to this one's, and one of this
// home started after the running agent's lock file was removed: each would write into the
// running agent's catalog, and each exits.
TEST_F(DriveHelperEndToEnd, AnotherAgentOfTheSameCatalogExitsThroughALinkOrWithoutTheLockFile)
{
    startAgent();
    const std::string otherHome = temporary / "other home";
    fs::create_directories(otherHome + "/.local/share/STAVRA");
    fs::create_directory_symlink(support + "/file-catalog", otherHome + "/.local/share/STAVRA/file-catalog");
    const std::string catalogFolder = fs::canonical(support + "/file-catalog");

    for (const std::string& secondHome : {otherHome, home}) {
        SCOPED_TRACE(secondHome);
        if (secondHome == home) {
            ASSERT_TRUE(fs::remove(support + "/orvo-drive-helper.lock"));
        }
        Subprocess::Options options = programOptions();
        std::replace(options.environment->begin(), options.environment->end(), "HOME=" + home, "HOME=" + secondHome);
        const auto second = Subprocess::run({"timeout", "30", ORVO_DRIVE_HELPER_BINARY}, "", options);
        EXPECT_EQ(second.exitStatus, 1);
        EXPECT_NE(second.err.find("OrvoDriveHelper is already running for this user (" + catalogFolder + " is locked)"),
            std::string::npos) << second.err;
        EXPECT_EQ(kill(agent->pid(), 0), 0);
        EXPECT_EQ(status().value("phase", ""), "watching");
        EXPECT_EQ(lastMessage(), "Watching for drives");
    }
    EXPECT_FALSE(fs::exists(otherHome + "/.local/share/STAVRA/drive-helper-status.json"));
}

// A home that cannot take the lock file is said to be so, not taken for another agent.
TEST_F(DriveHelperEndToEnd, ALockThatCannotBeMadeIsNoRunningAgent)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    run({"mount", "--bind", home, home});
    mounts.push_back(home);
    run({"mount", "-o", "remount,bind,ro", home});
    const auto agent = Subprocess::run({"timeout", "20", ORVO_DRIVE_HELPER_BINARY}, "", programOptions());
    EXPECT_EQ(agent.exitStatus, 1);
    EXPECT_NE(agent.err.find("OrvoDriveHelper cannot create its instance lock " + support + "/orvo-drive-helper.lock"),
        std::string::npos) << agent.err;
    EXPECT_NE(agent.err.find("Read-only file system"), std::string::npos) << agent.err;
    EXPECT_EQ(agent.err.find("already running"), std::string::npos) << agent.err;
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
    mountTmpfs(volumes + "/Big", [](const std::string& root) { fillClips(root, 10, 300); });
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
    // The status file tells the agent is gone, and that the scan was cut short.
    EXPECT_EQ(status().value("phase", ""), "idle");
    EXPECT_EQ(lastMessage(), "Orvo drive helper stopped — the scan of Big was interrupted and starts again with it");
}

TEST_F(DriveHelperEndToEnd, SigintAndSighupLeaveTheStatusIdleAndAreNamed)
{
    for (const auto& [signal, name] : {std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        const size_t logged = contents(logFile).size();
        startAgent();
        ASSERT_EQ(kill(agent->pid(), signal), 0);
        EXPECT_EQ(agent->finish().exitStatus, 0);
        EXPECT_EQ(status().value("phase", ""), "idle");
        EXPECT_EQ(lastMessage(), "Orvo drive helper stopped");
        const std::string log = contents(logFile).substr(logged);
        EXPECT_NE(log.find(std::string("Stopping on ") + name + "\n"), std::string::npos) << log;
    }
}

// As `OrvoDriveHelper 2>&1 | head -1` runs it, or a journal that restarts: once the
// log's reader has gone, each line meets a pipe without a reader. The agent runs on
// and stops in order.
TEST_F(DriveHelperEndToEnd, AGoneLogReaderEndsNothing)
{
    const std::string firstLine = temporary / "first line";
    const std::string readerGone = temporary / "reader gone";
    const std::string pidFile = temporary / "pid";
    const std::string exitFile = temporary / "exit status";
    // The reader closes its end once it has the first line, and then says so.
    Subprocess pipeline({"/bin/sh", "-c",
        "{ \"$0\" 2>&1 >/dev/null & echo $! >\"$2\"; wait $!; echo $? >\"$3\"; }"
        " | { head -n 1 >\"$1\"; exec <&-; : >\"$4\"; }",
        ORVO_DRIVE_HELPER_BINARY, firstLine, pidFile, exitFile, readerGone}, programOptions());
    const auto ended = [&] { return !contents(exitFile).empty(); };
    ASSERT_TRUE(eventually([&] { return fs::exists(readerGone); }, 60s));
    EXPECT_NE(contents(firstLine), "");
    ASSERT_TRUE(eventually([&] { return lastMessage() == "Watching for drives" || ended(); }, 120s));
    if (!ended()) {
        ASSERT_EQ(kill(std::stoi(contents(pidFile)), SIGTERM), 0);
    }
    ASSERT_TRUE(eventually(ended, 60s));
    EXPECT_EQ(contents(exitFile), "0\n");
    EXPECT_EQ(status().value("phase", ""), "idle");
    EXPECT_EQ(lastMessage(), "Orvo drive helper stopped");
    pipeline.finish();
}

// A volumes root that cannot hold drives as given is said once, at start, whatever the
// refreshes after it find; and the debug lines name no UI the agent does not have.
TEST_F(DriveHelperEndToEnd, AVolumesRootThatCannotBeUsedAsGivenIsSaidOnce)
{
    const std::string missing = temporary / "no such folder";
    const std::string relative = "relative/Volumes";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {missing, "The volumes root " + missing + " does not exist"},
        {relative, "The volumes root " + relative + " is not an absolute path"},
    };
    for (size_t run = 0; run < cases.size(); ++run) {
        const auto& [root, said] = cases[run];
        SCOPED_TRACE(root);
        const std::string log = temporary / ("agent " + std::to_string(run) + ".log");
        Subprocess::Options options = programOptions();
        *options.environment = {"HOME=" + home, "ORVO_VOLUMES_ROOT=" + root, "XDG_RUNTIME_DIR=" + runtime,
            "ORVO_LOG_DEBUG=1", "PATH=/usr/bin:/bin"};
        options.workingDirectory = temporary.path();
        Subprocess helper({"/bin/sh", "-c", "exec \"$0\" 2>>\"$1\"", ORVO_DRIVE_HELPER_BINARY, log}, options);
        const auto refreshes = [&] {
            const std::string text = contents(log);
            size_t count = 0;
            for (size_t at = text.find("mounted() on the main thread"); at != std::string::npos;
                 at = text.find("mounted() on the main thread", at + 1)) {
                ++count;
            }
            return count;
        };
        ASSERT_TRUE(eventually([&] { return lastMessage() == "Watching for drives"; }, 120s)) << contents(log);
        const size_t atStart = refreshes();
        ASSERT_TRUE(eventually([&] { return refreshes() > atStart; }, 60s)) << contents(log); // a poll
        ASSERT_EQ(kill(helper.pid(), SIGTERM), 0);
        EXPECT_EQ(helper.finish().exitStatus, 0);
        const std::string text = contents(log);
        const size_t first = text.find(said);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(text.find(said, first + 1), std::string::npos) << text;
        EXPECT_EQ(text.find(" UI"), std::string::npos) << text;
    }
}

TEST_F(DriveHelperEndToEnd, MountChurnAtOneFolderNeverMakesAPhantomNorCatalogsACard)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string uuid = "5e1f0c3a-7b2d-4c8e-9f01-23456789abcd";
    const std::string device = ext4Drive("churn", uuid);
    const std::string media = volumes + "/Media";
    const std::string twin = volumes + "/Media twin";
    fs::create_directories(media);
    fs::create_directories(twin);
    startAgent();

    // The drive with a bind twin, both unmounted, then a camera card moved onto the
    // drive's folder and unmounted in turn; the gaps vary from none to a quarter second,
    // so that refreshes, scans and probes meet every stage.
    for (int round = 0; round < 50; ++round) {
        const auto gap = [&](int step) { std::this_thread::sleep_for(((round * 7 + step * 3) % 6) * 50ms); };
        ASSERT_EQ(mount(device.c_str(), media.c_str(), "ext4", 0, nullptr), 0) << strerror(errno);
        mounts.push_back(media);
        ASSERT_EQ(mount(media.c_str(), twin.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        mounts.push_back(twin);
        gap(0);
        eject(media);
        gap(1);
        eject(twin);
        gap(2);
        mountTmpfs(media, fillCard);
        gap(3);
        eject(media);
    }

    // Back for good: the drive is scanned to its end, and it is all the catalog holds.
    ASSERT_EQ(mount(device.c_str(), media.c_str(), "ext4", 0, nullptr), 0) << strerror(errno);
    mounts.push_back(media);
    ASSERT_TRUE(eventually([&] {
        return sql("SELECT is_connected, last_scan_at IS NOT NULL FROM drives WHERE drive_id = '" + uuid + "';") == "1|1\n";
    }, 120s)) << status().dump() << contents(logFile);
    std::this_thread::sleep_for(6s); // the mount's settle burst
    EXPECT_EQ(sql("SELECT drive_id, mount_path FROM drives;"), uuid + "|" + media + "\n") << contents(logFile);
    EXPECT_EQ(sql("SELECT drive_id, relative_path FROM files ORDER BY 2;"),
        uuid + "|Project\n" + uuid + "|Project/cut.mov\n");
    EXPECT_EQ(contents(logFile).find("id=path:"), std::string::npos) << contents(logFile);
}

// A drive mounted as the agent starts, gone from its folder while the agent looks over
// the folders of a large drive after its first listing, and back as soon as the agent
// has started: it is scanned, and what lands on it later is cataloged. Half the rounds
// unmount the drive and mount it again; the others move its mount away and back, which
// surely brings the same mount id and device back, as a card pulled and pushed back
// often does.
TEST_F(DriveHelperEndToEnd, ADriveThatLeavesAndComesBackWhileTheAgentStartsIsSeen)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    // The large drive's 20,000 folders are past the agent's share of watches.
    ASSERT_NO_FATAL_FAILURE(limitWatches());
    mountTmpfs(volumes + "/Big", [](const std::string& root) { fillClips(root, 20000, 0); });
    const std::string uuid = "6a7b8c9d-0e1f-4a2b-8c3d-4e5f60718293";
    const std::string device = ext4Drive("media", uuid);
    const std::string media = volumes + "/Media";
    fs::create_directories(media);
    run({"mount", "-t", "ext4", device, media});
    mounts.push_back(media);
    startAgent();
    ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM drives WHERE last_scan_at IS NOT NULL;") == "2\n"; },
        300s)) << status().dump() << contents(logFile);
    ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
    ASSERT_EQ(agent->finish().exitStatus, 0);

    // The agent has begun to look over the large drive: it holds its first watch.
    const auto lookingOver = [&] {
        std::error_code error;
        for (fs::directory_iterator fd("/proc/" + std::to_string(agent->pid()) + "/fd", error), end; !error && fd != end;
             fd.increment(error)) {
            if (fs::read_symlink(fd->path(), error) == "anon_inode:inotify") {
                return true;
            }
        }
        return false;
    };
    const auto mountId = [&] {
        std::istringstream table(contents("/proc/self/mountinfo"));
        std::string id;
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string field, point;
            fields >> field >> point >> point >> point >> point;
            if (point == media) {
                id = field;
            }
        }
        return id;
    };
    const std::string away = temporary / "away";
    fs::create_directories(away);
    for (int round = 0; round < 4; ++round) {
        const bool move = round % 2 == 1;
        SCOPED_TRACE(std::to_string(round) + (move ? ": moved away and back" : ": unmounted and mounted again"));
        sql("UPDATE drives SET last_scan_at = NULL WHERE drive_id = '" + uuid + "';");
        const size_t starts = logLinesWith("Orvo drive helper started");
        launchAgent();
        ASSERT_TRUE(eventually(lookingOver, 120s, 5ms)) << contents(logFile);
        const std::string id = mountId();
        if (move) {
            ASSERT_EQ(mount(media.c_str(), away.c_str(), nullptr, MS_MOVE, nullptr), 0) << strerror(errno);
        } else {
            ASSERT_EQ(umount2(media.c_str(), 0), 0) << strerror(errno);
        }
        ASSERT_TRUE(eventually([&] { return logLinesWith("Orvo drive helper started") > starts; }, 120s, 5ms))
            << contents(logFile);
        if (move) {
            ASSERT_EQ(mount(away.c_str(), media.c_str(), nullptr, MS_MOVE, nullptr), 0) << strerror(errno);
            ASSERT_EQ(mountId(), id);
        } else {
            ASSERT_EQ(mount(device.c_str(), media.c_str(), "ext4", 0, nullptr), 0) << strerror(errno);
        }
        ASSERT_TRUE(eventually([&] {
            return sql("SELECT last_scan_at IS NOT NULL FROM drives WHERE drive_id = '" + uuid + "';") == "1\n";
        }, 90s)) << status().dump() << contents(logFile);
        if (round == 3) {
            std::ofstream(media + "/Project/late.mov") << "late frames";
            EXPECT_TRUE(eventually([&] {
                return sql("SELECT count(*) FROM files WHERE relative_path = 'Project/late.mov';") == "1\n";
            }, 90s)) << status().dump() << contents(logFile);
        }
        ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
        ASSERT_EQ(agent->finish().exitStatus, 0);
    }
}

TEST_F(DriveHelperEndToEnd, ACardAtAnUnpluggedDrivesFolderIsNotThatDrive)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string uuid = "7d3e9a10-2b4c-4d6e-8f10-0a1b2c3d4e5f";
    const std::string device = ext4Drive("media", uuid);
    const std::string media = volumes + "/Media";
    ASSERT_NO_FATAL_FAILURE(startWithScannedDrive(device, media));
    ASSERT_EQ(searchHits("cut.mov").size(), 1u);
    EXPECT_EQ(searchHits("cut.mov")[0].value("mounted", false), true);

    // Unplugged; a camera card then mounted at the folder it left.
    eject(media);
    ASSERT_TRUE(eventually([&] { return sql("SELECT is_connected FROM drives;") == "0\n"; }, 30s));
    mountTmpfs(media, fillCard);
    std::this_thread::sleep_for(6s); // the mount's own refresh and its settle burst
    EXPECT_EQ(sql("SELECT drive_id, is_connected FROM drives;"), uuid + "|0\n");
    const auto hits = searchHits("cut.mov");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].value("mounted", true), false);
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE relative_path LIKE 'DCIM%';"), "0\n");
}

TEST_F(DriveHelperEndToEnd, FilesCopiedJustBeforeAnEjectAreCatalogedWhenTheDriveIsBack)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string uuid = "1c2d3e4f-5a6b-4c7d-8e9f-a0b1c2d3e4f5";
    const std::string device = ext4Drive("media", uuid);
    const std::string media = volumes + "/Media";
    ASSERT_NO_FATAL_FAILURE(startWithScannedDrive(device, media));

    // One clip early enough for its change to reach the agent, one just before the
    // eject; both well inside the quiet period a walk waits for.
    std::ofstream(media + "/Project/early.mov") << "early frames";
    std::this_thread::sleep_for(7s);
    std::ofstream(media + "/Project/late.mov") << "late frames";
    std::this_thread::sleep_for(1s);
    eject(media);
    ASSERT_TRUE(eventually([&] { return sql("SELECT is_connected FROM drives;") == "0\n"; }, 30s));

    run({"mount", "-t", "ext4", device, media});
    mounts.push_back(media);
    ASSERT_TRUE(eventually([&] { return lastMessage() == "Noticed 2 new files on Media — catalog updated"; }, 90s))
        << status().dump() << contents(logFile);
    std::vector<std::string> arrived;
    for (const auto& event : landed()) {
        arrived.push_back(event.rel);
    }
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<std::string>{"Project/early.mov", "Project/late.mov"}));
    EXPECT_EQ(sql("SELECT relative_path FROM files ORDER BY 1;"),
        "Project\nProject/cut.mov\nProject/early.mov\nProject/late.mov\n");
}

TEST_F(DriveHelperEndToEnd, RenamesAndMovesOnADriveAreNoArrivals)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    startAgent();
    const std::string drive = volumes + "/Shoot";
    mountTmpfs(drive, [](const std::string& root) {
        fs::create_directories(root + "/Clips");
        fs::create_directories(root + "/Archive");
        for (int i = 0; i < 50; ++i) {
            std::ofstream(root + "/Clips/A" + std::to_string(100 + i) + ".mov") << "frames " << i;
        }
        std::ofstream(root + "/Archive/old.mov") << "old frames";
    });
    ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 60s))
        << status().dump();
    ASSERT_TRUE(eventually([&] { return lastMessage() == "Watching for drives"; }, 30s));

    // A file renamed, its folder renamed, and that folder moved into another.
    fs::rename(drive + "/Clips/A100.mov", drive + "/Clips/Hero.mov");
    fs::rename(drive + "/Clips", drive + "/Day1");
    fs::rename(drive + "/Day1", drive + "/Archive/Day1");
    ASSERT_TRUE(eventually([&] {
        return sql("SELECT count(*) FROM files WHERE relative_path LIKE 'Archive/Day1/%';") == "50\n";
    }, 90s)) << status().dump();
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE relative_path LIKE 'Clips%' OR relative_path LIKE 'Day1%';"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE relative_path = 'Archive/Day1/Hero.mov';"), "1\n");
    EXPECT_TRUE(landed().empty());
    EXPECT_EQ(lastMessage(), "Watching for drives");
}

namespace {

// Clips of other sizes than the files a drive starts with, so that none of them looks
// like a file moved on the drive.
void copyClips(const std::string& folder, int count)
{
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder + "/C" + std::to_string(1000 + i) + ".mov") << std::string(100 + i % 500, 'f');
    }
}

std::vector<std::string> relativePaths(const nlohmann::json& hits)
{
    std::vector<std::string> paths;
    for (const auto& hit : hits) {
        paths.push_back(hit.value("relativePath", "") + (hit.value("reachable", false) ? "" : " (unreachable)"));
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class StopSoonAfterACopy : public DriveHelperEndToEnd, public ::testing::WithParamInterface<int> {};

} // namespace

// Clips copied and a clip moved on a drive, the agent stopped or killed 3 s later, well
// inside the quiet period: the next start walks what was noticed.
TEST_P(StopSoonAfterACopy, WhatWasNoticedReachesTheCatalogAtTheNextStart)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string uuid = "2d3e4f50-6a7b-4c8d-9e0f-a1b2c3d4e5f6";
    const std::string device = ext4Drive("media", uuid);
    const std::string media = volumes + "/Media";
    ASSERT_NO_FATAL_FAILURE(startWithScannedDrive(device, media));
    ASSERT_EQ(relativePaths(searchHits("cut.mov")), std::vector<std::string>{"Project/cut.mov"});

    fs::create_directories(media + "/Archive");
    fs::rename(media + "/Project/cut.mov", media + "/Archive/cut.mov");
    copyClips(media + "/Project", 5);
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(kill(agent->pid(), GetParam()), 0);
    agent->finish();
    ASSERT_EQ(sql("SELECT count(*) FROM files WHERE file_name LIKE 'C10%';"), "0\n") << "walked before the stop";

    startAgent();
    ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM files WHERE file_name LIKE 'C10%';") == "5\n"; }, 90s))
        << status().dump() << contents(logFile);
    EXPECT_EQ(relativePaths(searchHits("cut.mov")), std::vector<std::string>{"Archive/cut.mov"});
    EXPECT_EQ(relativePaths(searchHits("C1004")), std::vector<std::string>{"Project/C1004.mov"});
    std::vector<std::string> arrived;
    for (const auto& event : landed()) {
        arrived.push_back(event.rel);
    }
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<std::string>{"Project/C1000.mov", "Project/C1001.mov", "Project/C1002.mov",
                           "Project/C1003.mov", "Project/C1004.mov"}));
    EXPECT_FALSE(fs::exists(support + "/drive-helper-pending-walks.json")) << "nothing is left to walk";
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSoonAfterACopy, ::testing::Values(SIGTERM, SIGKILL),
    [](const ::testing::TestParamInfo<int>& info) { return std::string(info.param == SIGKILL ? "Sigkill" : "Sigterm"); });

namespace {

// A folder below a drive's root as long as a card copy makes them (139 bytes).
std::string cardFolder(int folder)
{
    const std::string path = "Projects/2024 Documentary/Day " + std::to_string(10 + folder / 100) + "/Camera A/Card "
        + std::to_string(100 + folder / 10) + "/Clip " + std::to_string(1000 + folder) + " ";
    return path + std::string(139 - path.size(), 'p');
}

// One about 530 bytes below the root.
std::string deepFolder(int folder)
{
    std::string path = "Archive";
    for (int level = 0; level < 24; ++level) {
        path += "/Level " + std::to_string(10 + level) + " of the tree";
    }
    return path + "/Clip folder " + std::to_string(1000 + folder);
}

} // namespace

// Files landing in many folders, or in deep ones, noticed and not walked when the agent
// stops: all of them are cataloged after its next start.
TEST_F(DriveHelperEndToEnd, ChangesInManyOrDeepFoldersKeptOverAStopAreAllCataloged)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    struct Case {
        std::string what;
        std::vector<std::string> drives;
        int folders;
        std::function<std::string(int)> folder;
    };
    const std::vector<Case> cases = {
        {"four drives of 990 folders", {"Shoot A", "Shoot B", "Shoot C", "Shoot D"}, 990, cardFolder},
        {"one drive of 995 deep folders", {"Archive"}, 995, deepFolder},
    };
    const std::string journal = support + "/drive-helper-pending-walks.json";
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        for (const auto& name : test.drives) {
            mountTmpfs(volumes + "/" + name, [&](const std::string& root) {
                for (int folder = 0; folder < test.folders; ++folder) {
                    fs::create_directories(root + "/" + test.folder(folder));
                }
            });
        }
        std::string ids;
        for (const auto& name : test.drives) {
            ids += (ids.empty() ? "'path:" : ", 'path:") + volumes + "/" + name + "'";
        }
        startAgent();
        const std::string scanned = std::to_string(test.drives.size()) + "\n";
        ASSERT_TRUE(eventually([&] {
            return sql("SELECT count(*) FROM drives WHERE last_scan_at IS NOT NULL AND drive_id IN (" + ids + ");") == scanned;
        }, 120s)) << status().dump() << contents(logFile);
        ASSERT_TRUE(eventually([&] { return lastMessage() == "Watching for drives"; }, 30s));

        // The user's pause holds the walks, so that what lands is still to walk at the stop.
        DriveHelperControl pause;
        pause.paused = true;
        DriveHelperStatus::saveControl(pause);
        for (const auto& name : test.drives) {
            for (int folder = 0; folder < test.folders; ++folder) {
                std::ofstream(volumes + "/" + name + "/" + test.folder(folder) + "/clip.mov") << "frames";
            }
        }
        // Kept in the journal, each folder itself or by a folder above it.
        const auto journaled = [&] {
            const auto kept = nlohmann::json::parse(contents(journal), nullptr, false);
            if (!kept.is_object() || !kept.contains("drives")) {
                return false;
            }
            for (const auto& name : test.drives) {
                const auto folders = kept["drives"].value("path:" + volumes + "/" + name, nlohmann::json::array());
                for (int folder = 0; folder < test.folders; ++folder) {
                    const std::string changed = test.folder(folder);
                    if (std::none_of(folders.begin(), folders.end(), [&](const nlohmann::json& above) {
                            const std::string path = above.get<std::string>();
                            return path.empty() || changed == path || changed.starts_with(path + "/");
                        })) {
                        return false;
                    }
                }
            }
            return true;
        };
        ASSERT_TRUE(eventually(journaled, 60s)) << contents(logFile);
        ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
        EXPECT_EQ(agent->finish().exitStatus, 0);
        const auto clips = [&] {
            return sql("SELECT count(*) FROM files WHERE file_name = 'clip.mov' AND drive_id IN (" + ids + ");");
        };
        ASSERT_EQ(clips(), "0\n") << "walked before the stop";

        DriveHelperStatus::saveControl({});
        startAgent();
        const std::string all = std::to_string(test.drives.size() * test.folders) + "\n";
        EXPECT_TRUE(eventually([&] { return clips() == all; }, 120s)) << clips() << status().dump() << contents(logFile);
        EXPECT_TRUE(eventually([&] { return !fs::exists(journal); }, 30s));
        ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
        EXPECT_EQ(agent->finish().exitStatus, 0);
        for (const auto& name : test.drives) {
            eject(volumes + "/" + name);
        }
    }
}

// A journal of walks still to make that is there but cannot be read is said, with its
// path, once.
TEST_F(DriveHelperEndToEnd, AJournalOfWalksThatCannotBeReadIsSaidOnce)
{
    const std::string journal = support + "/drive-helper-pending-walks.json";
    const std::vector<std::string> texts = {"not json", R"({"drives":{"a":[")" + std::string(600 << 10, 'x') + R"("]}})"};
    fs::create_directories(support);
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 20));
        std::ofstream(journal) << text;
        std::ofstream(logFile, std::ios::trunc).close();
        startAgent();
        ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
        EXPECT_EQ(agent->finish().exitStatus, 0);
        EXPECT_EQ(logLinesWith("The changes still to walk in " + journal + " cannot be read"), 1u) << contents(logFile);
    }
}

TEST_F(DriveHelperEndToEnd, ChangesKeptAcrossAnEjectAreWalkedAfterARestartWhileTheDriveWasOut)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string uuid = "3e4f5061-7b8c-4d9e-8f10-b2c3d4e5f607";
    const std::string device = ext4Drive("media", uuid);
    const std::string media = volumes + "/Media";
    ASSERT_NO_FATAL_FAILURE(startWithScannedDrive(device, media));

    copyClips(media + "/Project", 5);
    std::this_thread::sleep_for(3s);
    eject(media);
    ASSERT_TRUE(eventually([&] { return sql("SELECT is_connected FROM drives;") == "0\n"; }, 30s));
    ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
    EXPECT_EQ(agent->finish().exitStatus, 0);

    // Started while the drive is out; it comes back later.
    startAgent();
    std::this_thread::sleep_for(6s);
    run({"mount", "-t", "ext4", device, media});
    mounts.push_back(media);
    ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM files WHERE file_name LIKE 'C10%';") == "5\n"; }, 90s))
        << status().dump() << contents(logFile);
    EXPECT_EQ(landed().size(), 5u);
    EXPECT_TRUE(eventually([&] { return !fs::exists(support + "/drive-helper-pending-walks.json"); }, 30s));
}

TEST_F(DriveHelperEndToEnd, ACopyOfTwentyThousandClipsIsCatalogedInFull)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string drive = volumes + "/Shoot";
    ASSERT_NO_FATAL_FAILURE(startThenScanNearlyEmptyDrive(drive));

    copyClips(drive + "/Day1", 20000);
    const auto cataloged = [&] { return sql("SELECT count(*) FROM files WHERE parent_directory = 'Day1';"); };
    ASSERT_TRUE(eventually([&] { return cataloged() == "20000\n"; }, 300s))
        << cataloged() << status().dump() << contents(logFile);
    EXPECT_TRUE(eventually([&] { return !fs::exists(support + "/drive-helper-pending-walks.json"); }, 30s));
}

// A copy large enough for several rounds of walks, with files of it removed between
// them: the last round tells of the files that are on the drive at its end.
TEST_F(DriveHelperEndToEnd, ALargeCopyIsCountedAsItIsLeftOnTheDrive)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string drive = volumes + "/Shoot";
    ASSERT_NO_FATAL_FAILURE(startThenScanNearlyEmptyDrive(drive));

    // 11 folders of 1,000 clips, each with a time of its own, so that none looks like
    // another one moved: two rounds.
    const auto clip = [&](int folder, int number) {
        return drive + "/Day " + std::to_string(folder) + "/C" + std::to_string(1000 + number) + ".mov";
    };
    const auto shot = fs::file_time_type::clock::now() - 1000h;
    for (int folder = 0; folder < 11; ++folder) {
        fs::create_directories(drive + "/Day " + std::to_string(folder));
        for (int number = 0; number < 1000; ++number) {
            std::ofstream(clip(folder, number)).close();
            fs::last_write_time(clip(folder, number), shot + std::chrono::seconds(folder * 1000 + number));
        }
    }
    ASSERT_TRUE(eventually([&] { return lastMessage().ends_with("(large change, partial)"); }, 300s))
        << status().dump() << contents(logFile);
    // A tenth of the clips go again after the first round.
    for (int folder = 0; folder < 11; ++folder) {
        for (int number = 0; number < 1000; number += 10) {
            fs::remove(clip(folder, number));
        }
    }
    ASSERT_TRUE(eventually([&] { return lastMessage().starts_with("Noticed ") && !lastMessage().ends_with("partial)"); },
        300s)) << status().dump() << contents(logFile);
    size_t onDrive = 0;
    for (const auto& item : fs::recursive_directory_iterator(drive)) {
        onDrive += item.is_regular_file();
    }
    EXPECT_EQ(onDrive, 9900u);
    EXPECT_EQ(lastMessage(), "Noticed " + std::to_string(onDrive) + " new files on Shoot — catalog updated");
    EXPECT_EQ(sql("SELECT count(*) FROM files WHERE NOT is_directory;"), std::to_string(onDrive) + "\n");
}

// A FIFO nobody writes to in place of each file the agent reads or appends to: read as
// unreadable, while the agent starts, scans a drive, records a file that lands on it and
// stops in order.
namespace {

struct SharedFile {
    std::string name;
    bool fullJournal = false; // the cursor is read when a full journal is trimmed
};

void PrintTo(const SharedFile& file, std::ostream* out) { *out << file.name; }

class DriveHelperSharedFile : public DriveHelperEndToEnd, public ::testing::WithParamInterface<SharedFile> {};

} // namespace

TEST_P(DriveHelperSharedFile, AFifoInItsPlaceHoldsNothingUp)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    fs::create_directories(support);
    if (GetParam().fullJournal) {
        std::ofstream journal(support + "/orvo-landed-events.jsonl");
        for (int line = 0; line < 30000; ++line) {
            journal << R"({"abs":"\/old.mov","driveId":"old","rel":"old.mov"})" << '\n';
        }
    }
    ASSERT_TRUE(plantFifo(support + "/" + GetParam().name));
    startAgent();

    const std::string drive = volumes + "/Shoot";
    mountTmpfs(drive, [](const std::string& root) {
        fs::create_directories(root + "/Clips");
        std::ofstream(root + "/Clips/A001.mov") << "frames";
    });
    ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 60s))
        << status().dump() << contents(logFile);
    std::ofstream(drive + "/Clips/A002.mov") << "new frames";
    ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM files WHERE file_name = 'A002.mov';") == "1\n"; }, 90s))
        << status().dump() << contents(logFile);

    ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
    ASSERT_TRUE(endsWithin(agent->pid(), 60s)) << contents(logFile);
    EXPECT_EQ(agent->finish().exitStatus, 0);
    EXPECT_EQ(status().value("phase", ""), "idle");
}

INSTANTIATE_TEST_SUITE_P(EachKind, DriveHelperSharedFile,
    ::testing::Values(SharedFile{"orvo-helper.json"}, SharedFile{"drive-helper-control.json"},
        SharedFile{"orvo-transfer-state.json"}, SharedFile{"orvo-landed-events.jsonl"},
        SharedFile{"orvo-landed-events.cursor", true}, SharedFile{"drive-helper-pending-walks.json"}),
    [](const ::testing::TestParamInfo<SharedFile>& info) {
        std::string name;
        for (const char c : info.param.name) {
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        }
        return name;
    });

// The catalog file cannot be used: the status file and the log say so, naming it, once;
// no drive is scanned, a drive that arrives meanwhile neither, until the file changes.
// Then both are, and the log says that once too.
TEST_F(DriveHelperEndToEnd, AnUnusableCatalogIsSaidOnceAndScansWaitUntilItIsMended)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string folder = support + "/file-catalog";
    const std::string garbage(4096, 'x');
    struct Case {
        std::string reason;
        std::function<void()> spoil;
        std::function<void()> mend;
    };
    const std::vector<Case> cases = {
        {" is not a database", [&] { std::ofstream(database) << garbage; }, [&] { fs::remove(database); }},
        {" is a folder, not a database file", [&] { fs::create_directories(database); }, [&] { fs::remove(database); }},
        {" cannot be created: Read-only file system",
            [&] {
                ASSERT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
                ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
                mounts.push_back(folder);
            },
            [&] { eject(folder); }},
    };
    mountTmpfs(volumes + "/Shoot", [](const std::string& root) { std::ofstream(root + "/a.mov") << "frames"; });
    int round = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.reason);
        const std::string late = volumes + "/Late " + std::to_string(++round);
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::ofstream(logFile, std::ios::trunc).close();
        each.spoil();
        launchAgent();
        const std::string said = "The catalog " + database + each.reason + " — scans wait until that changes";
        ASSERT_TRUE(eventually([&] { return status().value("phase", "") == "deferred" && lastMessage() == said; }, 60s))
            << status().dump() << contents(logFile);
        mountTmpfs(late, [](const std::string& root) { std::ofstream(root + "/b.mov") << "frames"; });
        std::this_thread::sleep_for(12s); // a poll and two checks of the catalog

        EXPECT_EQ(lastMessage(), said);
        EXPECT_EQ(logLinesWith(each.reason), 1u) << contents(logFile);
        EXPECT_EQ(logLinesWith("Scanning"), 0u) << contents(logFile);
        if (!Files::isDirectory(database) && Files::itemExists(database)) {
            EXPECT_EQ(contents(database), garbage);
        }

        each.mend();
        ASSERT_TRUE(eventually([&] {
            return Files::itemExists(database) && sql("SELECT count(*) FROM drives WHERE last_scan_at IS NOT NULL;") == "2\n";
        }, 60s)) << status().dump() << contents(logFile);
        EXPECT_TRUE(eventually([&] { return lastMessage() == "Watching for drives"; }, 30s)) << status().dump();
        EXPECT_EQ(logLinesWith("The catalog " + database + " can be used again"), 1u) << contents(logFile);
        EXPECT_EQ(logLinesWith(each.reason), 1u) << contents(logFile);
        EXPECT_EQ(sql("SELECT relative_path FROM files ORDER BY 1;"), "a.mov\nb.mov\n");

        ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
        EXPECT_EQ(agent->finish().exitStatus, 0);
        agent.reset();
        eject(late);
    }
}

// A scan that finds no room left for the catalog's rows: said once, and no scan is tried
// again until room is freed on the catalog's disk; then the drive is scanned whole.
TEST_F(DriveHelperEndToEnd, AScanWithoutRoomForTheCatalogWaitsUntilRoomIsFreed)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    const std::string folder = support + "/file-catalog";
    fs::create_directories(folder);
    ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=48m"), 0);
    mounts.push_back(folder);
    startAgent();
    // All but a little room goes to another file: enough to record a drive, far too
    // little for the rows of 20,000 files.
    const std::string filler = folder + "/filler";
    std::ofstream(filler) << std::string(static_cast<size_t>(fs::space(folder).available - (1536 << 10)), 'f');
    mountTmpfs(volumes + "/Big", [](const std::string& root) { fillClips(root, 20, 1000); });

    const std::string reason = " cannot be written: no room left on its disk";
    const std::string said = "The catalog " + database + reason + " — scans wait until that changes";
    ASSERT_TRUE(eventually([&] { return status().value("phase", "") == "deferred" && lastMessage() == said; }, 120s))
        << status().dump() << contents(logFile);
    std::this_thread::sleep_for(12s);
    EXPECT_EQ(lastMessage(), said);
    EXPECT_EQ(logLinesWith(reason), 1u) << contents(logFile);
    EXPECT_EQ(logLinesWith("Scanning Big"), 1u) << contents(logFile);

    fs::remove(filler);
    ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 120s))
        << status().dump() << contents(logFile);
    EXPECT_EQ(sql("SELECT count(*) FROM files;"), "20020\n");
    EXPECT_TRUE(eventually([&] { return lastMessage() == "Watching for drives"; }, 30s)) << status().dump();
    EXPECT_EQ(logLinesWith("The catalog " + database + " can be used again"), 1u) << contents(logFile);
    EXPECT_EQ(logLinesWith(reason), 1u) << contents(logFile);
}

// A catalog backup put back while the agent runs, with and without an MCP session open.
// By rename: the programs let go of the file it replaced, whose log goes with it, and open
// the backup whole. By a copy over the open file: a copy that left the catalog unusable
// is said so by the agent and by every catalog tool, and nothing on a drive is told new
// meanwhile; once the copy is whole it is taken up. Either way what lands on a drive then
// is cataloged in the backup.
TEST_F(DriveHelperEndToEnd, ACatalogBackupPutBackWhileTheProgramsRunIsOpenedWhole)
{
    if (!privateMounts()) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    startAgent();
    const std::string shoot = volumes + "/Shoot";
    mountTmpfs(shoot, [](const std::string& root) { std::ofstream(root + "/a.mov") << "frames"; });
    ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM drives WHERE last_scan_at IS NOT NULL;") == "1\n"; }, 60s))
        << status().dump() << contents(logFile);
    const std::string backup = temporary / "yesterday.sqlite";
    ASSERT_EQ(Subprocess::run({"sqlite3", database, ".backup '" + backup + "'"}).exitStatus, 0);
    // The catalog goes on after the backup: another drive.
    mountTmpfs(volumes + "/Late", [](const std::string& root) { std::ofstream(root + "/b.mov") << "frames"; });
    ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM drives WHERE last_scan_at IS NOT NULL;") == "2\n"; }, 60s))
        << status().dump() << contents(logFile);

    struct Case {
        std::string name;
        bool copy;
        bool session;
    };
    const std::vector<Case> cases = {{"by rename", false, false}, {"by rename, a session open", false, true},
        {"by a copy", true, false}, {"by a copy, a session open", true, true}};
    int round = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string mark = std::to_string(++round);
        // This round's backup, marked to tell its rows from the catalog's.
        const std::string put = temporary / ("put back " + mark + ".sqlite");
        fs::copy_file(backup, put, fs::copy_options::overwrite_existing);
        ASSERT_EQ(Subprocess::run({"sqlite3", put, "INSERT INTO meta VALUES ('put back', '" + mark + "');"}).exitStatus, 0);
        std::unique_ptr<Subprocess> session;
        if (each.session) {
            session = openMCPSession();
            EXPECT_EQ(callTool(*session, "catalog_drives", nlohmann::json::object()).value("isError", false), false);
        }
        std::string landing;
        if (each.copy) {
            // As a catalog in use for a while: its log written into the file.
            sql("PRAGMA wal_checkpoint(TRUNCATE);");
            const size_t saidBefore = logLinesWith(" — scans wait until that changes");
            // A copy over the open file that is not whole yet.
            std::ofstream(database, std::ios::binary | std::ios::trunc) << contents(put).substr(0, 8192);
            landing = "early " + mark + ".mov";
            std::ofstream(shoot + "/" + landing) << "frames";
            const std::string said = "The catalog " + database;
            ASSERT_TRUE(eventually([&] {
                return status().value("phase", "") == "deferred" && lastMessage().starts_with(said);
            }, 90s)) << status().dump() << contents(logFile);
            EXPECT_EQ(logLinesWith(" — scans wait until that changes"), saidBefore + 1) << contents(logFile);
            const auto checker = session ? nullptr : openMCPSession();
            Subprocess& asking = session ? *session : *checker;
            for (const auto& [tool, arguments] : std::vector<std::pair<std::string, nlohmann::json>> {
                     {"catalog_drives", nlohmann::json::object()}, {"catalog_search", {{"query", "a.mov"}}},
                     {"duplicates", {{"path", shoot + "/a.mov"}}}}) {
                const auto result = callTool(asking, tool, arguments);
                EXPECT_EQ(result.value("isError", false), true) << tool << ": " << result.dump();
                EXPECT_TRUE(toolText(result).starts_with(said)) << tool << ": " << result.dump();
            }
            // Let go of by every program, its log with it: what is copied now is not read
            // through that log.
            ASSERT_TRUE(eventually([&] { return !fs::exists(database + "-wal"); }, 30s)) << contents(logFile);
            std::ofstream(database, std::ios::binary | std::ios::trunc) << contents(put);
        } else {
            const auto logBefore = Files::stamp(database + "-wal");
            ASSERT_TRUE(logBefore);
            fs::rename(put, database);
            // Nothing else opens it before the agent has: the log beside it would be read
            // with it until the programs that held the file it replaced let go.
            ASSERT_TRUE(eventually([&] {
                const auto log = Files::stamp(database + "-wal");
                return log && *log != *logBefore;
            }, 60s)) << contents(logFile);
            landing = "after " + mark + ".mov";
            std::ofstream(shoot + "/" + landing) << "frames";
        }
        ASSERT_TRUE(eventually([&] {
            return sql("SELECT count(*) FROM files WHERE file_name = '" + landing + "';") == "1\n";
        }, 120s)) << status().dump() << contents(logFile);
        EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok\n");
        EXPECT_EQ(sql("SELECT value FROM meta WHERE key = 'put back';"), mark + "\n");
        EXPECT_EQ(sql("SELECT count(*) FROM files WHERE file_name = 'a.mov';"), "1\n");
        if (session) {
            const auto result = callTool(*session, "catalog_search", {{"query", landing}});
            const auto hits = nlohmann::json::parse(toolText(result), nullptr, false);
            EXPECT_TRUE(hits.is_object() && hits["hits"].size() == 1) << result.dump();
        }
    }
    // The clip the backups hold was never told new.
    for (const auto& event : landed()) {
        EXPECT_NE(event.rel, "a.mov");
    }
    // Stopped, the agent leaves no log beside the file: a backup copied over it now is
    // read whole at the next start.
    ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
    EXPECT_EQ(agent->finish().exitStatus, 0);
    agent.reset();
    EXPECT_FALSE(fs::exists(database + "-wal"));
    EXPECT_FALSE(fs::exists(database + "-shm"));
}
