/*
 * Checks DriveVolumes::mounted against hand-written mount tables in the Linux mountinfo layout,
 * and once against a real tmpfs mount. The fixture builds a volumes root in a temporary folder and
 * points ORVO_VOLUMES_ROOT at it; a test then installs a SystemPaths::Override naming its table
 * before it asks for volumes. Test bodies run on the main thread, where mounted gives names only,
 * so checks of the full listing go through a second thread.
 */
#include "CatalogCore/DiskIdentity.h"
#include "CatalogCore/DriveVolumes.h"

#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Mounts/SystemPaths.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

// gtest finds this by argument-dependent lookup, so it has to stay in DriveVolume's own namespace,
// the global one; inside the unnamed namespace below it would not be found. Absent sizes print as
// -1.
void PrintTo(const DriveVolume& volume, std::ostream* out)
{
    *out << "{" << volume.url << ", " << volume.name << ", capacity " << volume.capacity.value_or(-1) << ", available "
         << volume.available.value_or(-1) << ", online " << volume.pathOnline << ", network " << volume.isNetwork
         << ", remount " << volume.remountURL.value_or("none") << ", mount "
         << (volume.mount ? std::to_string(volume.mount->id) + " " + std::to_string(volume.mount->major) + ":"
                    + std::to_string(volume.mount->minor)
                          : "none")
         << ", uuid " << volume.uuid.value_or("none") << "}";
}

namespace fs = std::filesystem;

namespace {

// Keeps the order of the listing, so comparing the result checks the sorting as well as which
// volumes are there.
std::vector<std::string> names(const std::vector<DriveVolume>& volumes)
{
    std::vector<std::string> result;
    for (const auto& volume : volumes) {
        result.push_back(volume.name);
    }
    return result;
}

// The listing as the drive agent's worker thread gets it.
std::vector<DriveVolume> mountedOffTheMainThread(bool probe)
{
    std::vector<DriveVolume> volumes;
    // mounted looks at the thread that calls it, so a fresh thread takes the full path. The join
    // comes before volumes is read, which is why the capture by reference needs no lock.
    std::thread([&] { volumes = DriveVolumes::mounted(probe); }).join();
    return volumes;
}

class DriveVolumesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Links are resolved up front because mounted resolves the folders it probes and compares
        // them as text with the mount points. A temporary folder reached through a link would
        // otherwise give two spellings of one path.
        root = Paths::resolveLinks(folder / "Volumes");
        environment.set("ORVO_VOLUMES_ROOT", root);
        // Having a folder here makes nothing a volume: that takes a line in the test's mount
        // table. "Leftover", ".hidden" and the UUID-like name get no such line in the tests below.
        for (const char* name : {"Card", "Share", "Image", "Install macOS Sequoia", "Preboot", "with space",
                                 ".snapshot", "Leftover", ".hidden", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"}) {
            ASSERT_TRUE(Files::createDirectories(root + "/" + name));
        }
        // The UUIDs udev would publish for two of the devices of the tables below.
        ASSERT_TRUE(Files::createDirectories(folder / "by-uuid"));
        // The link's name is the UUID and its target the device, which need not exist. Card's
        // device and that of "/" get one; /dev/sdd1 gets none, so "with space" is expected without
        // a UUID.
        fs::create_symlink("/dev/sdb1", folder / "by-uuid/1234-ABCD");
        fs::create_symlink("/dev/vda", folder / "by-uuid/F00D-0001");
        ASSERT_TRUE(Files::atomicReplace(root + "/notes.txt", ""));
        // The relative target leads to Card in the same root. The full listing resolves the link
        // to a path it has already seen, and the names-only listing skips links, so Card must not
        // show up twice.
        ASSERT_EQ(symlink("Card", (root + "/Link").c_str()), 0);
    }

    // Members are destroyed in reverse order, so the folder outlives the environment that points
    // into it.
    TemporaryDirectory folder;
    ScopedEnvironment environment;
    std::string root;
};

TEST_F(DriveVolumesTest, OnTheMainThreadOnlyTheMountPointsOfTheVolumesRoot)
{
    const std::string r = root;
    ASSERT_TRUE(Files::createDirectories(r + "/Card again"));
    // The fields used are mount id, parent, major:minor, root within the file system, mount point,
    // and after the dash the type and source; \040 is an escaped space. "Card" and "Card again"
    // are both 8:17 with root "/", so the earlier line wins. Preboot is hidden by its name.
    ASSERT_TRUE(Files::atomicReplace(folder / "mountinfo",
                                     "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
                                     "3 1 8:17 / " + r + "/Card rw - exfat /dev/sdb1 rw\n"
                                     "4 1 0:41 / " + r + "/Share rw - cifs //nas/media rw\n"
                                     "5 1 8:49 / " + r + "/with\\040space rw - ext4 /dev/sdd1 rw\n"
                                     "6 1 8:17 / " + r + "/Card\\040again rw - exfat /dev/sdb1 rw\n"
                                     "7 1 8:50 / " + r + "/Preboot rw - apfs /dev/sdc2 rw\n"));
    SystemPaths::Override paths({.mountInfo = folder / "mountinfo", .diskByUUID = folder / "by-uuid"});

    environment.set("ORVO_LOG_DEBUG", "1"); // the line repeats on every refresh: debug only
    testing::internal::CaptureStderr();
    // The thread is checked before probe is looked at, so even with true no sizes are read here.
    const auto volumes = DriveVolumes::mounted(true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DriveVolumes] mounted() on the main thread — names only\n");

    ASSERT_FALSE(volumes.empty());
    // The names-only listing writes this record without consulting the table, so it has no mount
    // or UUID although the table has a line for "/".
    EXPECT_EQ(volumes[0], (DriveVolume{.url = "/", .name = "Macintosh HD"}));
    // Not "Leftover" or "Image" (folders, no mount points), nor the second point of the
    // file system mounted at "Card"; each with the mount and the UUID of the one read.
    const auto named = [&](const std::string& name, MountIdentity mount, std::optional<std::string> uuid = {}) {
        // isNetwork is true even for the exfat card, since the names-only listing marks all its
        // mount points so.
        return DriveVolume{.url = root + "/" + name, .name = name, .isNetwork = true, .mount = mount, .uuid = uuid};
    };
    std::vector<DriveVolume> rest(volumes.begin() + 1, volumes.end());
    // The names-only listing follows the order of the folder and is not sorted, so the order is
    // fixed here before comparing.
    std::sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    EXPECT_EQ(rest, (std::vector<DriveVolume>{named("Card", {3, 8, 17}, "1234-ABCD"), named("Share", {4, 0, 41}),
                        named("with space", {5, 8, 49})}));
}

TEST_F(DriveVolumesTest, FromTheMountTable)
{
    ASSERT_TRUE(Files::createDirectories(folder / "sys/loop3/loop"));
    // Mimics the entry of a loop device in /sys/block. The mount on /dev/loop3 leads through it to
    // a .dmg file, and that keeps Image out of the listing.
    ASSERT_TRUE(Files::atomicReplace(folder / "sys/loop3/loop/backing_file", "/home/me/Archive.dmg\n"));
    const std::string r = root;
    ASSERT_TRUE(Files::atomicReplace(folder / "mountinfo",
                                     "1 0 254:0 / / rw - ext4 /dev/vda rw\n"
                                     "2 1 0:21 / /proc rw - proc proc rw\n"
                                     "3 1 0:40 / " + r + "/Card rw - tmpfs tmpfs rw\n"
                                     "4 3 8:17 / " + r + "/Card rw - exfat /dev/sdb1 rw\n"
                                     "5 1 0:41 / " + r + "/Share rw - cifs //editor:pw@nas/media rw\n"
                                     "6 1 7:3 / " + r + "/Image rw - hfsplus /dev/loop3 rw\n"
                                     "7 1 8:33 / " + r + "/Install\\040macOS\\040Sequoia rw - hfsplus /dev/sdc1 rw\n"
                                     "8 1 8:34 / " + r + "/Preboot rw - apfs /dev/sdc2 rw\n"
                                     "9 1 8:49 / " + r + "/with\\040space rw - ext4 /dev/sdd1 rw\n"
                                     "10 1 8:50 / " + r + "/.snapshot rw - ext4 /dev/sdd2 rw\n"
                                     "11 1 8:49 /sub " + r + "/Bind rw - ext4 /dev/sdd1 rw\n"
                                     "12 1 8:17 / " + r + "/Card\\0402 rw - exfat /dev/sdb1 rw\n"));
    SystemPaths::Override paths(
        {.mountInfo = folder / "mountinfo", .diskByUUID = folder / "by-uuid", .sysBlock = folder / "sys"});

    // A folder that is no mount point is no volume, and a file system mounted at two
    // points (Bind, "Card 2") is listed once.
    const auto plain = mountedOffTheMainThread(false);
    EXPECT_EQ(names(plain), (std::vector<std::string>{"Card", "Macintosh HD", "Share", "with space"}));
    const std::vector<DriveVolume> expected = {
        {.url = r + "/Card", .name = "Card", .mount = MountIdentity{4, 8, 17}, .uuid = "1234-ABCD"},
        {.url = "/", .name = "Macintosh HD", .mount = MountIdentity{1, 254, 0}, .uuid = "F00D-0001"},
        {.url = r + "/Share", .name = "Share", .isNetwork = true, .remountURL = "smb://nas/media",
            .mount = MountIdentity{5, 0, 41}},
        {.url = r + "/with space", .name = "with space", .mount = MountIdentity{9, 8, 49}},
    };
    // Compares whole records. The share's login must be gone from its remount URL, and cifs is
    // expected back as smb.
    EXPECT_EQ(plain, expected);

    // With probe, capacities are read and the folders are woken, to no other effect.
    const auto probed = mountedOffTheMainThread(true);
    EXPECT_EQ(names(probed), (std::vector<std::string>{"Card", "Macintosh HD", "Share", "with space"}));
    // These mounts do not really exist, so the sizes can be checked for presence but not for
    // value.
    for (const auto& volume : probed) {
        EXPECT_TRUE(volume.capacity.has_value() && volume.available.has_value()) << volume.name;
    }
}

TEST_F(DriveVolumesTest, SortsByNameKeepingTheOrderOfEqualNames)
{
    const std::string r = root;
    ASSERT_TRUE(Files::createDirectories(folder / "Other"));
    ASSERT_TRUE(Files::atomicReplace(folder / "mountinfo",
                                     "1 0 8:1 / " + r + "/charlie rw - ext4 /dev/sda1 rw\n"
                                     "2 0 8:2 / " + r + "/Beta rw - ext4 /dev/sda2 rw\n"
                                     "3 0 8:3 / " + r + "/alpha rw - ext4 /dev/sda3 rw\n"
                                     "4 0 8:4 / " + r + "/ALPHA rw - ext4 /dev/sda4 rw\n"));
    SystemPaths::Override paths({.mountInfo = folder / "mountinfo"});
    // Clears the fixture's folders. With probe off the listing comes from the table alone, so the
    // four mount points need no folders. No line names "/", hence no "Macintosh HD".
    std::filesystem::remove_all(root);
    ASSERT_TRUE(Files::createDirectories(root));
    // "alpha" and "ALPHA" are equal when case is ignored and keep their table order, 3 before 4. A
    // case-sensitive sort would put "ALPHA" and "Beta" first.
    EXPECT_EQ(names(mountedOffTheMainThread(false)), (std::vector<std::string>{"alpha", "ALPHA", "Beta", "charlie"}));
}

// A real mount in a mount namespace of one thread: only root may make one.
TEST_F(DriveVolumesTest, ARealMountAndItsUnmount)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    // The file must be that of the calling thread: /proc/self would show the mounts of the main
    // thread, which stays in the old namespace.
    SystemPaths::Override paths({.mountInfo = "/proc/thread-self/mountinfo"});
    std::thread([&] {
        // unshare moves this thread alone into a new mount namespace. Making the whole tree
        // private then stops the mount below from spreading to the host. Root inside a container
        // may still be refused, which skips the test.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            GTEST_SKIP() << "no private mount namespace here";
        }
        const std::string card = root + "/Card";
        // The 1m limit is 1048576 bytes, the 1 << 20 expected as capacity below.
        ASSERT_EQ(mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m"), 0);
        // Gives the walker below an entry to return.
        ASSERT_TRUE(Files::atomicReplace(card + "/clip.mov", "frames"));

        const auto volumes = DriveVolumes::mounted(true);
        const auto found = std::find_if(volumes.begin(), volumes.end(), [](const auto& v) { return v.name == "Card"; });
        ASSERT_NE(found, volumes.end());
        EXPECT_EQ(found->url, card);
        EXPECT_EQ(found->capacity, 1 << 20);
        EXPECT_FALSE(found->isNetwork);
        EXPECT_EQ(std::count_if(volumes.begin(), volumes.end(), [](const auto& v) { return v.name == "Leftover"; }), 0);
        // This tmpfs has no UUID to go by, so the id is built from the path.
        EXPECT_EQ(DiskIdentity::stableId(card), "path:" + card);

        // Unplugged in the middle of a walk: the walk can tell its root went away.
        DirectoryWalker walker(card);
        ASSERT_NE(walker.next(), nullptr);
        EXPECT_TRUE(walker.rootIsPresent());
        // A plain unmount can fail as busy while the walker has the folder open; MNT_DETACH takes
        // the mount out of the tree at once.
        ASSERT_EQ(umount2(card.c_str(), MNT_DETACH), 0);
        EXPECT_FALSE(walker.rootIsPresent());
    }).join();
}

} // namespace
