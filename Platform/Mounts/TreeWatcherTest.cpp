#include "Platform/Mounts/TreeWatcher.h"

#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/mount.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void writeFile(const std::string& path)
{
    std::ofstream(path) << "data";
}

// A watcher on a loop, with every delivery it made.
struct Watching {
    MainLoop loop;
    std::vector<std::vector<TreeChange>> deliveries;
    TreeWatcher watcher;

    explicit Watching(TreeWatcher::Options options = TreeWatcher::Options{})
        : watcher(loop, [this](const std::vector<TreeChange>& changes) { deliveries.push_back(changes); }, options)
    {
    }

    // Turns the loop until a delivery comes; its changes, or nothing after half a minute.
    std::vector<TreeChange> next()
    {
        const size_t seen = deliveries.size();
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (deliveries.size() == seen && std::chrono::steady_clock::now() < deadline) {
            loop.runOnce(20ms);
        }
        return deliveries.size() == seen ? std::vector<TreeChange>{} : deliveries.back();
    }
};

using Folders = std::vector<std::string>;

} // namespace

TEST(TreeWatcher, GathersChangedFoldersAndWatchesNewOnes)
{
    TemporaryDirectory temporary;
    const std::string root = temporary / "Drive";
    fs::create_directories(root + "/A/Old");
    Watching watching({.latency = 300ms});
    watching.watcher.setRoots({root + "/"});
    EXPECT_EQ(watching.watcher.watchCount(), 3u);

    // Two bursts inside the latency make one delivery; each folder is named once; hidden
    // items are not changes.
    writeFile(root + "/A/x.mov");
    writeFile(root + "/A/y.mov");
    fs::create_directories(root + "/New/Inner/Deepest");
    watching.loop.runOnce(50ms);
    writeFile(root + "/top.mov");
    writeFile(root + "/A/Old/.hidden");
    auto changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].root, root);
    EXPECT_EQ(changes[0].directories, (Folders{root, root + "/A"}));
    EXPECT_FALSE(changes[0].rescan);
    EXPECT_EQ(watching.deliveries.size(), 1u);

    // The folders made during the first burst are watched, however fast they appeared.
    EXPECT_EQ(watching.watcher.watchCount(), 6u);
    writeFile(root + "/New/Inner/Deepest/clip.mov");
    writeFile(root + "/New/Inner/clip.mov");
    changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].directories, (Folders{root + "/New/Inner", root + "/New/Inner/Deepest"}));
}

TEST(TreeWatcher, FollowsFoldersMovedInsideAndOutOfTheTree)
{
    TemporaryDirectory temporary;
    const std::string root = temporary / "Drive";
    fs::create_directories(root + "/Ingest/Card/DCIM");
    fs::create_directories(root + "/Archive");
    fs::create_directories(temporary / "Elsewhere");
    Watching watching;
    watching.watcher.setRoots({root});
    ASSERT_EQ(watching.watcher.watchCount(), 5u);

    fs::rename(root + "/Ingest/Card", root + "/Archive/Card");
    EXPECT_EQ(watching.next()[0].directories, (Folders{root + "/Archive", root + "/Ingest"}));
    writeFile(root + "/Archive/Card/DCIM/a.jpg");
    EXPECT_EQ(watching.next()[0].directories, (Folders{root + "/Archive/Card/DCIM"}));

    // Moved out: its watches go, and what happens to it now is no change of the drive.
    fs::rename(root + "/Archive/Card", temporary / "Elsewhere/Card");
    EXPECT_EQ(watching.next()[0].directories, (Folders{root + "/Archive"}));
    EXPECT_EQ(watching.watcher.watchCount(), 3u);
    writeFile(temporary / "Elsewhere/Card/DCIM/b.jpg");
    writeFile(root + "/Ingest/sentinel");
    EXPECT_EQ(watching.next()[0].directories, (Folders{root + "/Ingest"}));
}

TEST(TreeWatcher, NeverFollowsALinkToAFolder)
{
    TemporaryDirectory temporary;
    const std::string root = temporary / "Drive";
    fs::create_directories(root + "/Real");
    fs::create_directories(temporary / "Outside/Sub");
    fs::create_directory_symlink(temporary / "Outside", root + "/Link");
    Watching watching;
    watching.watcher.setRoots({root});
    EXPECT_EQ(watching.watcher.watchCount(), 2u);

    // A link made later is an entry of its folder, nothing more.
    fs::create_directory_symlink(temporary / "Outside/Sub", root + "/Real/Later");
    EXPECT_EQ(watching.next()[0].directories, (Folders{root + "/Real"}));
    EXPECT_EQ(watching.watcher.watchCount(), 2u);
    writeFile(temporary / "Outside/a.mov");
    writeFile(temporary / "Outside/Sub/b.mov");
    writeFile(root + "/Real/sentinel");
    EXPECT_EQ(watching.next()[0].directories, (Folders{root + "/Real"}));

    // A root that is itself a link is not watched.
    watching.watcher.setRoots({root + "/Link"});
    EXPECT_EQ(watching.watcher.watchCount(), 0u);
}

TEST(TreeWatcher, AnOverflowAsksForARescanAndWatchingGoesOn)
{
    TemporaryDirectory temporary;
    const std::string root = temporary / "Drive";
    fs::create_directories(root + "/A/B");
    Watching watching;
    watching.watcher.setRoots({root});

    watching.watcher.simulateOverflow(root);
    auto changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].rescan, RescanReason::eventsLost);
    EXPECT_EQ(watching.watcher.watchCount(), 3u);

    writeFile(root + "/A/B/clip.mov");
    changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].directories, (Folders{root + "/A/B"}));
    EXPECT_FALSE(changes[0].rescan);

    // A real overflow: more events than the kernel queues while the loop is not reading
    // (each file written is three: created, modified, closed).
    std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
    int queued = 0;
    if (!(limitFile >> queued) || queued > 65536) {
        GTEST_SKIP() << "no small inotify queue limit to overflow";
    }
    for (int i = 0; i <= queued / 2; ++i) {
        writeFile(root + "/A/" + std::to_string(i));
    }
    changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].rescan, RescanReason::eventsLost);
    EXPECT_EQ(watching.watcher.watchCount(), 3u);
}

TEST(TreeWatcher, StaysWithinItsShareOfTheUsersWatchLimitAndPollsTheRest)
{
    TemporaryDirectory temporary;
    const std::string limitFile = temporary / "max_user_watches";
    std::ofstream(limitFile) << "10\n";
    const std::string root = temporary / "Drive";
    for (const char* folder : {"a", "b", "c", "d", "e", "f/g/h"}) {
        fs::create_directories(root + "/" + folder);
    }
    Watching watching({.maxUserWatchesPath = limitFile, .watchSharePercent = 50, .pollInterval = 100ms});
    EXPECT_EQ(watching.watcher.watchLimit(), 5u);
    watching.watcher.setRoots({root});
    EXPECT_EQ(watching.watcher.watchCount(), 5u);
    EXPECT_EQ(watching.watcher.polledCount(), 4u);
    // Nothing landed: no change and no rescan, however long it stays so.
    EXPECT_TRUE(watching.next().empty());

    // A file landing in a folder past the limit is reported as a change of that folder
    // alone, by the watch or the poll, whichever holds that folder.
    const std::string deepest = root + "/f/g/h";
    writeFile(deepest + "/clip.mov");
    auto changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].directories, (Folders{deepest}));
    EXPECT_FALSE(changes[0].rescan);

    // The clip still being written there changes no folder: it is seen growing all the same.
    std::ofstream(deepest + "/clip.mov", std::ios::app) << "more data";
    changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].directories, (Folders{deepest}));

    // New folders past the limit are polled in their turn.
    fs::create_directories(root + "/a/new/deeper");
    while (!watching.next().empty()) {
    }
    writeFile(root + "/a/new/deeper/clip.mov");
    changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].directories, (Folders{root + "/a/new/deeper"}));
    EXPECT_FALSE(changes[0].rescan);
    EXPECT_EQ(watching.watcher.watchCount(), 5u);

    // Unreadable limit: the kernel's old default of 8192.
    Watching unknown({.maxUserWatchesPath = temporary / "missing", .watchSharePercent = 50});
    EXPECT_EQ(unknown.watcher.watchLimit(), 4096u);
}

TEST(TreeWatcher, ARemovedRootAsksForARescanAndIsWatchedAgainWhenBack)
{
    TemporaryDirectory temporary;
    const std::string root = temporary / "Drive";
    const std::string other = temporary / "Other";
    fs::create_directories(root + "/A");
    fs::create_directories(other);
    Watching watching;
    watching.watcher.setRoots({root, other});

    fs::remove_all(root);
    auto changes = watching.next();
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().root, root);
    EXPECT_EQ(changes.back().rescan, RescanReason::rootGone);
    EXPECT_EQ(watching.watcher.watchCount(), 1u);

    fs::create_directories(root);
    watching.watcher.setRoots({other, root});
    EXPECT_EQ(watching.watcher.watchCount(), 2u);
    writeFile(root + "/back.mov");
    changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].directories, (Folders{root}));
}

TEST(TreeWatcher, ChangesBelongToTheInnermostRoot)
{
    TemporaryDirectory temporary;
    const std::string outer = temporary / "A";
    const std::string inner = temporary / "A/B";
    fs::create_directories(inner + "/C");
    fs::create_directories(temporary / "A 2");
    Watching watching;
    watching.watcher.setRoots({outer, inner, temporary / "A 2"});

    writeFile(inner + "/C/x.mov");
    writeFile(outer + "/y.mov");
    writeFile(temporary / "A 2/z.mov");
    auto changes = watching.next();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].root, outer);
    EXPECT_EQ(changes[0].directories, (Folders{outer}));
    EXPECT_EQ(changes[1].root, temporary / "A 2");
    EXPECT_EQ(changes[2].root, inner);
    EXPECT_EQ(changes[2].directories, (Folders{inner + "/C"}));

    // Dropping a root drops its watches.
    watching.watcher.setRoots({inner});
    EXPECT_EQ(watching.watcher.watchCount(), 2u);
}

TEST(TreeWatcher, ARootLeftBeforeItsChangesWereHandedOverReturnsThem)
{
    TemporaryDirectory temporary;
    const std::string root = temporary / "Drive";
    const std::string other = temporary / "Other";
    fs::create_directories(root + "/Clips");
    fs::create_directories(other);
    Watching watching({.latency = 60s});
    watching.watcher.setRoots({root, other});
    writeFile(root + "/Clips/a.mov");
    writeFile(other + "/b.mov");
    for (int turn = 0; turn < 10; ++turn) {
        watching.loop.runOnce(20ms); // the events are read, their delivery is a minute away
    }

    const auto left = watching.watcher.setRoots({other});
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].root, root);
    EXPECT_EQ(left[0].directories, Folders{root + "/Clips"});
    EXPECT_FALSE(left[0].rescan);
    EXPECT_TRUE(watching.watcher.setRoots({other}).empty());
}

TEST(TreeWatcher, TheUnmountOfTheRootsOwnFileSystemAsksForNoRescanOfTheFolderLeft)
{
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    TemporaryDirectory temporary;
    const std::string root = temporary / "Drive";
    fs::create_directories(root);
    ASSERT_EQ(mount("tmpfs", root.c_str(), "tmpfs", 0, "size=1m"), 0);
    fs::create_directories(root + "/Clips");
    Watching watching;
    watching.watcher.setRoots({root});
    ASSERT_EQ(watching.watcher.watchCount(), 2u);

    ASSERT_EQ(umount2(root.c_str(), 0), 0);
    const auto changes = watching.next();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].rescan, RescanReason::rootGone);
    EXPECT_EQ(watching.watcher.watchCount(), 0u);
}
