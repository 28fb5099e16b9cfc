/*
 * Checks the UUID lookups against links and images made in temporary folders, so the fixed cases
 * need no real disk. One part borrows a block device from the machine's /dev when one is listed,
 * and the probe test needs mke2fs to build a file system.
 */
#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Mounts/BlockDevices.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(BlockDevices, UUIDFromTheLinkThatPointsAtTheDevice)
{
    TemporaryDirectory dev;
    const std::string byUUID = dev / "disk/by-uuid";
    ASSERT_TRUE(Files::createDirectories(byUUID));
    // Neither target exists, so the lookup has to work from the text of the links: this one is
    // relative, the next absolute.
    ASSERT_EQ(symlink("../../sdz1", (byUUID + "/ABCD-1234").c_str()), 0);
    ASSERT_EQ(symlink((dev / "sdz2").c_str(), (byUUID + "/3f2504e0-4f89-11d3-9a0c-0305e82c3301").c_str()), 0);
    // A dot name is not among the visible entries, so sdz3 finds no UUID although a link points at
    // it.
    ASSERT_EQ(symlink("../../sdz3", (byUUID + "/.hidden").c_str()), 0);

    EXPECT_EQ(BlockDevices::uuidFromLinks(byUUID, dev / "sdz1", 0), "ABCD-1234");
    EXPECT_EQ(BlockDevices::uuidFromLinks(byUUID, dev / "sdz2", 0), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_EQ(BlockDevices::uuidFromLinks(byUUID, dev / "sdz3", 0), std::nullopt);
    EXPECT_EQ(BlockDevices::uuidFromLinks(dev / "missing", dev / "sdz1", 0), std::nullopt);

    // A mount source such as "/dev/root" names no link target; the device number does.
    for (const auto& entry : listVisibleEntries("/dev").value_or(std::vector<DirectoryEntry>{})) {
        struct stat status;
        if (entry.kind != ItemKind::other || stat(("/dev/" + entry.name).c_str(), &status) != 0
            || !S_ISBLK(status.st_mode)) {
            continue;
        }
        // The link leads to a real block node while the lookup asks for "/dev/root", so the device
        // number decides. Adding one to the number below breaks the match.
        ASSERT_EQ(symlink(("/dev/" + entry.name).c_str(), (byUUID + "/ROOT-UUID").c_str()), 0);
        EXPECT_EQ(BlockDevices::uuidFromLinks(byUUID, "/dev/root", status.st_rdev), "ROOT-UUID");
        EXPECT_EQ(BlockDevices::uuidFromLinks(byUUID, "/dev/root", status.st_rdev + 1), std::nullopt);
        // One device is enough, and a second round would fail to create the same link name again.
        // With no block device listed, these checks do not run.
        break;
    }
}

TEST(BlockDevices, ProbesTheFileSystemWithLibblkid)
{
    TemporaryDirectory folder;
    const std::string image = folder / "volume.img";
    ASSERT_TRUE(Files::atomicReplace(image, ""));
    // Grows the empty file to 2 MiB (2 << 20 = 2097152 bytes) to give the file system room.
    ASSERT_EQ(truncate(image.c_str(), 2 << 20), 0);
    const std::string uuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    // "-F" makes mke2fs accept a regular file, and "-U" fixes the UUID so the probe has a known
    // answer.
    const auto made = Subprocess::run({"/sbin/mke2fs", "-q", "-F", "-t", "ext2", "-U", uuid, image});
    ASSERT_EQ(made.exitStatus, 0) << made.err;

    EXPECT_EQ(BlockDevices::probeUUID(image), uuid);
    // Readable content without a file system must give nothing, just like the missing file below.
    ASSERT_TRUE(Files::atomicReplace(folder / "plain", std::string(4096, 'x')));
    EXPECT_EQ(BlockDevices::probeUUID(folder / "plain"), std::nullopt);
    EXPECT_EQ(BlockDevices::probeUUID(folder / "missing"), std::nullopt);
}

} // namespace
