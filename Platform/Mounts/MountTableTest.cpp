/*
 * Checks the MountTable functions without relying on particular mounts of the machine. Parsing and
 * path lookup share one mountinfo fixture, whose line order matters: entries are checked by index,
 * and the later of two mounts at one point has to win. The remount test builds a small tree shaped
 * like /sys/block in a temporary directory, while the capacity test asks the real file system
 * under such a directory.
 */
#include "Platform/Files/Files.h"
#include "Platform/Mounts/MountTable.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

namespace {

// Lines as the kernel writes them, with optional fields, escapes and a broken line.
constexpr std::string_view fixture =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "60 28 8:17 / /media/me/Card\\0402 rw,nosuid shared:30 master:2 - exfat /dev/sdb1 rw\n"
    "61 28 8:33 /clips /media/me/Card rw - vfat /dev/sdc1 rw\n"
    "62 61 0:50 / /media/me/Card rw - ext4 /dev/sdd1 rw\n"
    "not a mount line\n"
    "63 28 0:51 / /media/me/Back\\134slash rw - cifs //nas/media rw\n"
    "64 28 7:3 / /media/me/Image rw - hfsplus /dev/loop3p1 rw\n"
    "65 28 8:65 / /media/me/Tab\\011New\\012Line\\040Été rw - ext4 /dev/sde1 rw";

TEST(MountTable, ParsesTheKernelsLines)
{
    const auto table = MountTable::parse(fixture);
    // Nine lines, one of them malformed, give eight entries. The broken line takes no index, so
    // the cifs line right after it is table[5] and the last line, which has no newline, is
    // table[7].
    ASSERT_EQ(table.size(), 8u);
    EXPECT_EQ(table[0].mountPoint, "/proc");
    EXPECT_EQ(table[0].id, 22);
    EXPECT_EQ(table[7].mountPoint, "/media/me/Tab\tNew\nLine Été");
    // An escape is exactly three octal digits: "\0402" is a space followed by "2", not a longer
    // number.
    EXPECT_EQ(table[2].mountPoint, "/media/me/Card 2");
    EXPECT_EQ(table[2].fsType, "exfat");
    EXPECT_EQ(table[2].source, "/dev/sdb1");
    EXPECT_EQ(table[2].major, 8u);
    EXPECT_EQ(table[2].minor, 17u);
    EXPECT_EQ(table[3].root, "/clips");
    EXPECT_EQ(table[5].mountPoint, "/media/me/Back\\slash");
    EXPECT_EQ(table[6].source, "/dev/loop3p1");
    // Empty text and an unreadable file both give an empty table, not an error.
    EXPECT_TRUE(MountTable::parse("").empty());
    EXPECT_TRUE(MountTable::read("/nonexistent/mountinfo").empty());
}

TEST(MountTable, FindsTheMountAPathLiesOn)
{
    const auto table = MountTable::parse(fixture);
    // The three names starting with "Card" guard the prefix match: "Card 2" is a mount of its own,
    // and "Cards" is none, so it falls back to the root mount.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/dev/vda"},
        {"/home/me", "/dev/vda"},
        {"/media/me/Card", "/dev/sdd1"}, // the later of two mounts at one point
        {"/media/me/Card/DCIM/x.jpg", "/dev/sdd1"},
        {"/media/me/Card 2/x", "/dev/sdb1"},
        {"/media/me/Cards", "/dev/vda"},
        {"/proc/self", "proc"},
    };
    for (const auto& [path, source] : cases) {
        const MountEntry* mount = MountTable::containing(table, path);
        ASSERT_NE(mount, nullptr) << path;
        EXPECT_EQ(mount->source, source) << path;
    }
    // containing() finds the Card mount for this folder, but at() gives null because the folder is
    // only below the mount point.
    EXPECT_EQ(MountTable::at(table, "/media/me/Card/DCIM"), nullptr);
    ASSERT_NE(MountTable::at(table, "/media/me/Card"), nullptr);
    EXPECT_EQ(MountTable::at(table, "/media/me/Card")->source, "/dev/sdd1");
    EXPECT_EQ(MountTable::containing({}, "/"), nullptr);
}

TEST(MountTable, RemountURLsOfSharesAndDiskImages)
{
    TemporaryDirectory sys;
    // Only loop3 and loop4 get a backing file. The newline at the end of both, and the "
    // (deleted)" mark of the second, must not show up in the expected paths.
    ASSERT_TRUE(Files::createDirectories(sys / "loop3/loop"));
    ASSERT_TRUE(Files::atomicReplace(sys / "loop3/loop/backing_file", "/home/me/Archive.dmg\n"));
    ASSERT_TRUE(Files::createDirectories(sys / "loop4/loop"));
    ASSERT_TRUE(Files::atomicReplace(sys / "loop4/loop/backing_file", "/home/me/Old.iso (deleted)\n"));

    struct Case {
        const char* fsType;
        const char* source;
        bool network;
        std::optional<std::string> url;
    };
    // The network flag and the URL are independent: ceph is a network type without a URL form
    // here, and a disk image is local yet has a path to remount from. A partition such as loop3p1
    // leads to the image of loop3, while loop9 has no folder in the tree and gives nothing.
    const Case cases[] = {
        {"cifs", "//nas/media", true, "smb://nas/media"},
        {"cifs", "//editor:s3cret@nas/media", true, "smb://nas/media"},
        {"smb3", "//nas/Media Share", true, "smb://nas/Media Share"},
        {"nfs", "nas:/export/media", true, "nfs://nas/export/media"},
        {"nfs4", "[fe80::1]:/export", true, "nfs://[fe80::1]/export"},
        {"fuse.sshfs", "me@host:/data", true, "sftp://host/data"},
        {"fuse.sshfs", "host:data", true, "sftp://host/data"},
        {"fuse.sshfs", "user:secret@host:/srv", true, "sftp://host/srv"},
        {"fuse.sshfs", "user:p@ss:w@host:/srv/a@b", true, "sftp://host/srv/a@b"},
        {"nfs", "user:secret@nas:/export", true, "nfs://nas/export"},
        {"davfs", "https://me:pa@ss@dav.example.com/remote.php/dav?x=1", true,
         "https://dav.example.com/remote.php/dav?x=1"},
        {"ceph", "10.0.0.1:6789:/", true, std::nullopt},
        {"ext4", "/dev/sdb1", false, std::nullopt},
        {"hfsplus", "/dev/loop3", false, "/home/me/Archive.dmg"},
        {"hfsplus", "/dev/loop3p1", false, "/home/me/Archive.dmg"},
        {"iso9660", "/dev/loop4", false, "/home/me/Old.iso"},
        {"ext4", "/dev/loop9", false, std::nullopt},
        {"ext4", "/dev/loopy", false, std::nullopt},
        {"tmpfs", "tmpfs", false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The id and device numbers stay 0, since remountURL() looks only at the type and the
        // source.
        const MountEntry entry{.mountPoint = "/media/me/X", .root = "/", .fsType = c.fsType, .source = c.source};
        EXPECT_EQ(MountTable::isNetworkFileSystem(c.fsType), c.network) << c.fsType;
        EXPECT_EQ(MountTable::remountURL(entry, sys.path()), c.url) << c.source;
    }
}

TEST(MountTable, CapacityOfAVolume)
{
    TemporaryDirectory folder;
    const auto capacity = MountTable::capacity(folder.path());
    ASSERT_TRUE(capacity.has_value());
    EXPECT_GT(capacity->total, 0);
    // The two may be equal at most, as available leaves out blocks that are used or reserved.
    EXPECT_LE(capacity->available, capacity->total);
    EXPECT_FALSE(MountTable::capacity(folder / "missing").has_value());
}

} // namespace
