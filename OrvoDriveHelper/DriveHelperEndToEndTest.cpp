// The real program against a real mount: a tmpfs mounted under a volumes root of the
// test's own, in a mount namespace of its own (root only).
#include "CatalogCore/LandedEvent.h"
#include "Platform/Files.h"
#include "Platform/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

bool eventually(const std::function<bool()>& condition, std::chrono::seconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

std::string contents(const std::string& path)
{
    std::string text;
    Files::readAll(path, text);
    return text;
}

} // namespace

TEST(DriveHelperEndToEnd, RecognisesScansAndRecordsLandedFilesOfAMountedDrive)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root for a private mount namespace";
    }
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);

    TemporaryDirectory temporary;
    const std::string home = temporary / "home";
    const std::string volumes = temporary / "Volumes";
    const std::string stage = temporary / "stage";
    const std::string drive = volumes + "/Drive";
    for (const auto& folder : {home, volumes, stage}) {
        fs::create_directories(folder);
    }
    const std::string support = home + "/.local/share/STAVRA";
    const std::string database = support + "/file-catalog/orvo-catalog.sqlite";
    const auto sql = [&](const std::string& statement) {
        return Subprocess::run({"sqlite3", database}, statement).out;
    };
    const auto status = [&] {
        const auto json = nlohmann::json::parse(contents(support + "/drive-helper-status.json"), nullptr, false);
        return json.is_object() ? json : nlohmann::json::object();
    };

    Subprocess::Options options;
    options.environment = std::vector<std::string>{"HOME=" + home, "ORVO_VOLUMES_ROOT=" + volumes, "PATH=/usr/bin:/bin"};
    Subprocess agent({ORVO_DRIVE_HELPER_BINARY}, options);
    ASSERT_TRUE(eventually([&] { return status().value("lastMessage", "") == "Watching for drives"; }, 30s));

    // A filled drive arrives at once, as a mount moved into place.
    ASSERT_EQ(mount("tmpfs", stage.c_str(), "tmpfs", 0, "size=16m"), 0);
    fs::create_directories(stage + "/Clips");
    std::ofstream(stage + "/Clips/A001.mov") << "first";
    std::ofstream(stage + "/Clips/A002.mov") << "second";
    fs::create_directories(drive);
    ASSERT_EQ(mount(stage.c_str(), drive.c_str(), nullptr, MS_MOVE, nullptr), 0);

    const std::string driveId = "path:" + drive;
    ASSERT_TRUE(eventually([&] { return sql("SELECT last_scan_at IS NOT NULL FROM drives;") == "1\n"; }, 60s))
        << status().dump();
    EXPECT_TRUE(eventually([&] { return status().value("lastMessage", "") == "Watching for drives"; }, 10s));
    EXPECT_EQ(sql("SELECT drive_id, name, is_connected, last_scan_at IS NOT NULL FROM drives;"), driveId + "|Drive|1|1\n");
    EXPECT_EQ(sql("SELECT relative_path FROM files ORDER BY relative_path;"), "Clips\nClips/A001.mov\nClips/A002.mov\n");

    // A file copied in later lands in the catalog and the journal once the drive is quiet.
    std::ofstream(drive + "/Clips/A003.mov") << "third";
    ASSERT_TRUE(eventually([&] { return sql("SELECT count(*) FROM files WHERE relative_path = 'Clips/A003.mov';") == "1\n"; }, 90s));
    std::istringstream journal(contents(support + "/orvo-landed-events.jsonl"));
    std::vector<LandedEvent> landed;
    for (std::string line; std::getline(journal, line);) {
        if (auto event = LandedEvent::fromJson(nlohmann::json::parse(line, nullptr, false))) {
            landed.push_back(*event);
        }
    }
    // The walk covers the changed folder as it is now, so its other files come again.
    ASSERT_EQ(landed.size(), 3u);
    const auto found = std::find_if(landed.begin(), landed.end(), [](const auto& event) { return event.rel == "Clips/A003.mov"; });
    ASSERT_NE(found, landed.end());
    EXPECT_EQ(found->abs, drive + "/Clips/A003.mov");
    EXPECT_EQ(found->driveId, driveId);
    EXPECT_EQ(found->size, 5);
    EXPECT_TRUE(eventually([&] { return status().value("lastMessage", "") == "Noticed 3 new files on Drive — catalog updated"; }, 10s));

    // Unplugged: the next poll marks the drive disconnected.
    ASSERT_EQ(umount2(drive.c_str(), MNT_DETACH), 0);
    fs::remove(drive);
    EXPECT_TRUE(eventually([&] { return sql("SELECT is_connected FROM drives;") == "0\n"; }, 30s));
}
