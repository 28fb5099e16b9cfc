#include "OrvoDriveHelper/FSEventWatcher.h"

#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct WatcherTest : ::testing::Test {
    TemporaryDirectory temporary;
    std::atomic<int64_t> micros{1'700'000'000'000'000};
    Clock::Override clock{[this] { return Date{std::chrono::microseconds{micros.load()}}; }};
    MainLoop loop;
    FSEventWatcher watcher{loop, TreeWatcher::Options{.latency = 100ms}};

    void later(double seconds) { micros += static_cast<int64_t>(seconds * 1e6); }
    // Turns the loop until the root has something collected.
    std::optional<FSEventWatcher::Request> collected(const std::string& root)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (watcher.quietRoots(0).empty() && std::chrono::steady_clock::now() < deadline) {
            loop.runOnce(20ms);
        }
        loop.runOnce(300ms); // the rest of the burst
        return watcher.takeRequest(root);
    }
};

} // namespace

TEST_F(WatcherTest, OwnsEventsByTheDeepestRootAndWaitsForQuiet)
{
    const std::string a = temporary / "A";
    const std::string inner = temporary / "A/Inner";
    const std::string card2 = temporary / "Card 2";
    for (const auto& path : {inner, card2, temporary / "Card"}) {
        fs::create_directories(path);
    }
    watcher.setRoots({inner, a, temporary / "Card"});
    watcher.noteChange(a, false);
    watcher.noteChange(inner + "/x", false);
    watcher.noteChange(card2 + "/y", false); // another volume, not a child of /Card
    later(10);
    watcher.noteChange(a + "/b", false);
    later(10);
    EXPECT_EQ(watcher.quietRoots(15), std::vector<std::string>{inner});
    later(5);
    EXPECT_EQ(watcher.quietRoots(15), (std::vector<std::string>{a, inner}));

    const auto request = watcher.takeRequest(a);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->dirs, (std::vector<std::string>{a, a + "/b"}));
    EXPECT_FALSE(request->fullVolume);
    EXPECT_FALSE(watcher.takeRequest(temporary / "Card"));

    // Same roots in another order keep what was collected; a root that leaves hands it
    // back to whoever keeps it for the drive.
    EXPECT_TRUE(watcher.setRoots({temporary / "Card", a, inner}).empty());
    EXPECT_EQ(watcher.quietRoots(0), std::vector<std::string>{inner});
    const auto left = watcher.setRoots({a});
    EXPECT_TRUE(watcher.quietRoots(0).empty());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.at(inner).dirs, std::vector<std::string>{inner + "/x"});
    EXPECT_FALSE(left.at(inner).fullVolume);
}

TEST_F(WatcherTest, CollectsRealChangesNewSubfoldersAndOverflow)
{
    const std::string root = temporary / "Drive";
    fs::create_directories(root + "/Old");
    watcher.setRoots({root});

    std::ofstream(root + "/Old/a.mov") << "x";
    auto request = collected(root);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->dirs, std::vector<std::string>{root + "/Old"});

    // A folder made now is a change of its parent, and is watched from then on, with the
    // folders in it.
    fs::create_directories(root + "/New/Deeper");
    request = collected(root);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->dirs, std::vector<std::string>{root});
    std::ofstream(root + "/New/Deeper/b.mov") << "x";
    request = collected(root);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->dirs, std::vector<std::string>{root + "/New/Deeper"});
    EXPECT_FALSE(request->fullVolume);

    watcher.simulateOverflow(root);
    request = collected(root);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->fullVolume);
}

// What is new is told at once, as it is read, so that it can be kept before the quiet
// period starts; what was handed over and not walked goes back as quiet as it was.
TEST(FSEventWatcher, TellsWhatIsNewAtOnceAndTakesBackWhatWasNotWalked)
{
    TemporaryDirectory temporary;
    const std::string root = temporary / "Drive";
    fs::create_directories(root + "/Clips");
    MainLoop loop;
    std::vector<std::map<std::string, FSEventWatcher::Request>> told;
    FSEventWatcher watcher(loop, FSEventWatcher::defaultOptions(),
        [&](const std::map<std::string, FSEventWatcher::Request>& added) { told.push_back(added); });
    watcher.setRoots({root});

    std::ofstream(root + "/Clips/a.mov") << "x";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (told.empty() && std::chrono::steady_clock::now() < deadline) {
        loop.runOnce(20ms);
    }
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].at(root).dirs, std::vector<std::string>{root + "/Clips"});
    std::ofstream(root + "/Clips/b.mov") << "x";
    loop.runOnce(500ms);
    loop.runOnce(0ms);
    EXPECT_EQ(told.size(), 1u) << "nothing new";
    EXPECT_EQ(watcher.collected().at(root).dirs, std::vector<std::string>{root + "/Clips"});

    const auto request = watcher.takeRequest(root);
    ASSERT_TRUE(request);
    EXPECT_TRUE(watcher.quietRoots(0).empty());
    EXPECT_TRUE(watcher.putBack(root, *request));
    EXPECT_EQ(watcher.quietRoots(3600), std::vector<std::string>{root});
    EXPECT_FALSE(watcher.putBack(temporary / "Other", *request));
}
