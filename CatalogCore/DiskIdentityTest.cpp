/*
 * Checks the volume identity lookup against a mount table, a by-uuid folder and an ext2 image
 * built in a temporary folder, so no real mount is needed. Each test puts its
 * SystemPaths::Override in place before the first lookup.
 */
#include "CatalogCore/DiskIdentity.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Mounts/SystemPaths.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

TEST(DiskIdentity, UUIDsFromLinksThenFromTheFileSystem)
{
    TemporaryDirectory folder;
    // The mount lines below are built from this path, so it must be free of links, as the mount
    // points of a real table are.
    const std::string base = Paths::resolveLinks(folder.path());
    for (const char* name : {"Card/DCIM", "Image", "Share", "Memory"}) {
        ASSERT_TRUE(Files::createDirectories(base + "/" + name));
    }
    ASSERT_TRUE(Files::createDirectories(base + "/by-uuid"));
    // Seen from by-uuid, the relative target is <base>/dev/sdz1, the source named in the Card
    // line. That device is never created.
    ASSERT_EQ(symlink("../dev/sdz1", (base + "/by-uuid/ABCD-1234").c_str()), 0);

    // An image file as a mount source stands in for a device that udev did not link.
    const std::string image = base + "/volume.img";
    ASSERT_TRUE(Files::atomicReplace(image, ""));
    // 2 << 20 is 2 MiB: the empty file grows so that mke2fs has room for a file system.
    ASSERT_EQ(truncate(image.c_str(), 2 << 20), 0);
    const std::string uuid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    const auto made = Subprocess::run({"/sbin/mke2fs", "-q", "-F", "-t", "ext2", "-U", uuid, image});
    ASSERT_EQ(made.exitStatus, 0) << made.err;

    ASSERT_TRUE(Files::atomicReplace(base + "/mountinfo",
                                     "70 1 8:1 / " + base + "/Card rw - vfat " + base + "/dev/sdz1 rw\n"
                                     "71 1 7:0 / " + base + "/Image rw - ext2 " + image + " rw\n"
                                     "72 1 0:50 / " + base + "/Share rw - cifs //nas/share rw\n"
                                     "73 1 0:51 / " + base + "/Memory rw - tmpfs tmpfs rw\n"));
    SystemPaths::Override paths({.mountInfo = base + "/mountinfo", .diskByUUID = base + "/by-uuid",
                                 .sysBlock = base + "/sys"});

    EXPECT_EQ(DiskIdentity::volumeUUID(base + "/Card/"), "ABCD-1234");
    EXPECT_EQ(DiskIdentity::volumeUUID(base + "/Card/DCIM"), "ABCD-1234");
    EXPECT_EQ(DiskIdentity::stableId(base + "/Card/"), "abcd-1234");
    // Made with an upper-case UUID, yet read back in lower case: the file system stores bytes,
    // while a link name keeps its case.
    EXPECT_EQ(DiskIdentity::volumeUUID(base + "/Image"), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    for (const char* name : {"/Share", "/Memory"}) {
        EXPECT_EQ(DiskIdentity::volumeUUID(base + name), std::nullopt) << name;
        // The slash at the end is dropped: "<base>/Share/" gives "path:<base>/Share".
        EXPECT_EQ(DiskIdentity::stableId(base + name + "/"), "path:" + base + name) << name;
    }

    // A folder on a drive is no mount point: it never gets the drive's UUID as its own.
    EXPECT_EQ(DiskIdentity::mountPointUUID(base + "/Card/"), "ABCD-1234");
    EXPECT_EQ(DiskIdentity::mountPointUUID(base + "/Card/DCIM"), std::nullopt);
}

TEST(DiskIdentity, NoMountTableMeansNoUUID)
{
    SystemPaths::Override paths({.mountInfo = "/nonexistent/mountinfo"});
    EXPECT_EQ(DiskIdentity::volumeUUID("/"), std::nullopt);
    // The fallback works from the text of the path, which need not exist.
    EXPECT_EQ(DiskIdentity::stableId("/media/me/Untitled/"), "path:/media/me/Untitled");
}

} // namespace
