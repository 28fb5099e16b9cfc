#include "Platform/Files/Files.h"
#include "Platform/Mounts/MountRoot.h"
#include "Platform/Mounts/MountTable.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/mount.h>

namespace fs = std::filesystem;

TEST(MountRoot, OpensOnlyTheMountItWasAskedForAndKeepsReadingIt)
{
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    const auto contents = [](const std::string& path) {
        std::string text;
        Files::readAll(path, text);
        return text;
    };
    TemporaryDirectory folder;
    const std::string point = folder / "Media";
    fs::create_directories(point);
    std::ofstream(point + "/under.txt") << "the folder itself";

    // A bare folder is no mount: nothing opens, whatever identity was expected.
    const MountIdentity none{};
    EXPECT_FALSE(MountRoot(point, none).isOpen());

    ASSERT_EQ(mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    std::ofstream(point + "/drive.txt") << "the drive";
    const auto table = MountTable::read("/proc/self/mountinfo");
    const MountEntry* entry = MountTable::at(table, point);
    ASSERT_NE(entry, nullptr);
    const MountIdentity drive = MountTable::identity(*entry);
    const MountRoot held(point, drive);
    ASSERT_TRUE(held.isOpen());
    EXPECT_EQ(contents(held.path() + "/drive.txt"), "the drive");

    // Another mount takes the point, stacked over the drive or after it went: the drive's
    // identity opens nothing there, and what was held still reads the drive.
    ASSERT_EQ(mount("tmpfs", point.c_str(), "tmpfs", 0, "size=1m"), 0);
    std::ofstream(point + "/card.txt") << "the card";
    EXPECT_FALSE(MountRoot(point, drive).isOpen());
    ASSERT_EQ(umount2(point.c_str(), MNT_DETACH), 0);
    ASSERT_EQ(umount2(point.c_str(), MNT_DETACH), 0);
    EXPECT_FALSE(MountRoot(point, drive).isOpen());
    EXPECT_EQ(contents(held.path() + "/drive.txt"), "the drive");
    EXPECT_FALSE(fs::exists(held.path() + "/card.txt"));
    EXPECT_FALSE(fs::exists(held.path() + "/under.txt"));
}
