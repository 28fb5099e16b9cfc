#include "Platform/Trash.h"

#include "Platform/Files.h"
#include "Platform/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace {

// The real gio tool, on the same HOME, shows what the Trash holds; its trash:// backend
// (gvfs) is reached over a private session bus.
std::string gioTrashList(const std::string& home)
{
    Subprocess::Options options;
    options.environment = std::vector<std::string>{"HOME=" + home, "PATH=/usr/bin:/bin"};
    const auto listed = Subprocess::run({"dbus-run-session", "--", "gio", "trash", "--list"}, {}, options);
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    return listed.out;
}

TEST(Trash, MovesItemsAndLinksThemselvesToTheTrash)
{
    // GIO reads HOME once per process and this test program runs each test in its own
    // process, so HOME is set before the first Trash call.
    TemporaryDirectory home;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    const std::string media = home / "media";
    ASSERT_TRUE(Files::createDirectories(media));
    const std::string clip = media + "/clip.mov";
    const std::string private_ = media + "/private.txt";
    const std::string link = media + "/link";
    std::ofstream(clip) << "frames";
    std::ofstream(private_) << "secret";
    ASSERT_EQ(symlink(private_.c_str(), link.c_str()), 0);

    EXPECT_EQ(Trash::moveToTrash({clip, link}), std::nullopt);
    EXPECT_FALSE(Files::itemExists(clip));
    EXPECT_FALSE(Files::itemExists(link));
    EXPECT_TRUE(Files::itemExists(private_)) << "the link's target stays";

    const std::string listed = gioTrashList(home.path());
    EXPECT_NE(listed.find(clip), std::string::npos) << listed;
    EXPECT_NE(listed.find(link), std::string::npos) << listed;
}

TEST(Trash, ReportsAMissingItem)
{
    TemporaryDirectory home;
    setenv("HOME", home.path().c_str(), 1);
    const auto error = Trash::moveToTrash({home / "missing.mov"});
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->empty());
}

} // namespace
