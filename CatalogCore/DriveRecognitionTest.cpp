/*
 * Checks the drive rules with tables of inputs and expected answers, first on bare strings and
 * records, then on folders laid out like mounted volumes. The string tests touch no disk. The
 * volume tests share a fixture that moves the volumes root, mount table, UUID links and
 * block-device tree into a temporary directory, so results don't depend on the machine's own
 * drives. In those tests a volume is created first, since its path goes into the mount table text,
 * and the rule is called after the table is written.
 */
#include "CatalogCore/DriveRecognition.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Mounts/SystemPaths.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

using namespace DriveRecognition;

// Runs one loop over a table of predicates, each with names it must accept and near misses it must
// refuse.
TEST(DriveRecognition, NamePredicates)
{
    struct Case {
        const char* predicate;
        // Holds any of the predicates behind one signature, so that a single loop can call them
        // all.
        std::function<bool(std::string_view)> test;
        std::vector<std::string> yes;
        std::vector<std::string> no;
    };
    // The refused names mark the edges of each rule. "Data" is blocklisted as a whole name, so
    // "Data Backup" passes; a reel name is a letter and exactly three digits, optionally followed
    // by a space and more text, so "A0001", "A00" and "A001-B" fail. "Bankroll" and "Payroll" show
    // that "roll" inside a longer word is no origin name. A UUID in braces or one digit short is
    // refused. The service names appear again under "ignored" as refusals, because a service
    // volume stays in the catalog.
    const std::vector<Case> cases = {
        {"blocklisted", isBlocklisted,
         {"", "  \n", "Macintosh HD - Data", " macintosh hd", "Macintosh HD 2", "DATA", " data ",
          "com.apple.TimeMachine.localsnapshots", "TimeMachine", "My Time Machine", "iOS 18.2 Simulator",
          "visionOS 2", "Cryptex"},
         {"Macintosh", "Data Backup", "iOS Backups"}},
        {"camera reel", isCameraReelName, {"A001", "a001 day2", "C123 "}, {"A0001", "AB01", "A00", "A001-B", ""}},
        {"untitled", isUntitledName, {"Untitled 3", "NO NAME", "No_Name", "noname"}, {"Unnamed", ""}},
        {"origin", isOriginCatalogName,
         {"B-Roll Day 1", "aroll", "Interview A_ROLL", "a - roll", "Untitled", "A001"},
         {"Bankroll", "Payroll", "Backup"}},
        {"installer", isInstallerCatalogName,
         {"Install macOS Sequoia", "Installer", "Disk.DMG", "image.iso", "install-tools"},
         {"Installation Media", "", "  "}},
        {"UUID", isVolumeUUIDName,
         {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "3f2504e0-4f89-11d3-9a0c-0305e82c3301",
          " 3F2504E0-4F89-11D3-9A0C-0305E82C3301 "},
         {"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", "3F2504E0-4F89-11D3-9A0C-0305E82C330", ""}},
        {"service", isServiceVolumeName, {"Stavra Drive 2", "ORVODROP", "orvodrop-2", "Orvodrop Inbox"},
         {"orvodropbox", "", "My Stavra Drive"}},
        {"ignored", isIgnoredCatalogName,
         {"", "Macintosh HD", "Untitled", "B-Roll", "Install macOS Sonoma", "3F2504E0-4F89-11D3-9A0C-0305E82C3301"},
         {"Stavra Drive 2", "ORVODROP", "orvodrop-2", "Backup", "Projects 2024"}},
    };
    for (const auto& c : cases) {
        // The name is printed in quotes because some entries are empty or consist of white space.
        for (const auto& name : c.yes) EXPECT_TRUE(c.test(name)) << c.predicate << ": '" << name << "'";
        for (const auto& name : c.no) EXPECT_FALSE(c.test(name)) << c.predicate << ": '" << name << "'";
    }

    // An ordinary name is still ignored when the last folder of its mount path is a bare UUID, and
    // the trailing slash must not hide that folder.
    EXPECT_TRUE(isIgnoredCatalogDrive("Backup", "/Volumes/3F2504E0-4F89-11D3-9A0C-0305E82C3301/"));
    EXPECT_FALSE(isIgnoredCatalogDrive("Backup", std::nullopt));
    EXPECT_FALSE(isIgnoredCatalogDrive("Backup", "/Volumes/Backup"));
    // The reverse case: the reel name decides by itself, whatever the mount folder is called.
    EXPECT_TRUE(isIgnoredCatalogDrive("A001", "/Volumes/Backup"));
    EXPECT_FALSE(isIgnoredCatalogDrive("Stavra Drive", "/Volumes/Stavra Drive"));
}

TEST(DriveRecognition, PathsDatesAndDiskImages)
{
    EXPECT_EQ(normalizedMountPath(std::nullopt), std::nullopt);
    EXPECT_EQ(normalizedMountPath(""), std::nullopt);
    EXPECT_EQ(normalizedMountPath("/Volumes/Card/"), "/Volumes/Card");
    // The doubled slash collapses, "." drops out and "x/.." cancels, which leaves "/Volumes/Card".
    EXPECT_EQ(normalizedMountPath("/Volumes//Card/./x/.."), "/Volumes/Card");

    EXPECT_TRUE(parseCatalogDate("2024-05-01T10:00:00.123Z").has_value());
    // Dates compare as instants, not as text: 10:00 at two hours ahead of UTC is 08:00Z.
    EXPECT_EQ(parseCatalogDate("2024-05-01T10:00:00+02:00"), parseCatalogDate("2024-05-01T08:00:00Z"));
    // A date without a time, or with a space in place of the "T", is refused rather than read in
    // part.
    for (const char* text : {"", "2024-05-01", "2024-05-01 10:00:00", "yesterday"}) {
        EXPECT_EQ(parseCatalogDate(text), std::nullopt) << text;
    }
    EXPECT_EQ(parseCatalogDate(std::nullopt), std::nullopt);

    // The extension is found in mixed case, behind a trailing slash on a bundle folder and in
    // front of a query.
    for (const char* url : {"/Users/me/Backup.SparseBundle/", "/Users/me/image.toast", "file:///x/Archive.DMG",
                            "smb://nas/images/disk.iso?x=1", "/x/y.img"}) {
        EXPECT_TRUE(isDiskImageRemount(url)) << url;
    }
    // The extension must end the last path component: ".dmg" as a parent folder doesn't count, nor
    // does a file called "dmg" without a dot.
    for (const char* url : {"/Users/me/Movies", "smb://nas/share", "/x/.dmg/y", "/x/dmg"}) {
        EXPECT_FALSE(isDiskImageRemount(url)) << url;
    }
}

TEST(DriveRecognition, SameCatalogDrive)
{
    struct Case {
        const char* what;
        CatalogDriveIdentity a;
        CatalogDriveIdentity b;
        bool same;
    };
    // The rows below hold string views into these two strings, which therefore have to outlive the
    // table.
    const std::string uuidA = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    const std::string uuidB = "9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d";
    // The rows fix the precedence of the evidence. Differing UUIDs outweigh an equal mount path
    // and name, so two drives labelled "Backup" stay apart even if both were recorded at
    // "/Volumes/Backup". An empty UUID counts as absent: two of them prove nothing, and one
    // doesn't block a match by path. Equal names suffice only when one id has the "path:" form,
    // and blank names don't match even then.
    const Case cases[] = {
        {"equal ids", {.id = "x", .name = "A"}, {.id = "x", .name = "B"}, true},
        {"UUIDs equal but for case", {.id = "1", .name = "A", .uuid = "ABC"}, {.id = "2", .name = "B", .uuid = "abc"},
         true},
        {"paths equal once standardized", {.id = "path:/Volumes/X/", .name = "A", .path = "/Volumes/X/"},
         {.id = "path:/Volumes/X", .name = "B", .path = "/Volumes/X"}, true},
        {"a path id and a UUID id at one mount path", {.id = "path:/Volumes/Card", .name = "Card", .path = "/Volumes/Card"},
         {.id = uuidA, .name = "Card", .uuid = uuidA, .path = "/Volumes/Card"}, true},
        {"equal names, one path id", {.id = "path:/Volumes/Card", .name = " Card "}, {.id = uuidA, .name = "card"}, true},
        {"two same-label drives with different UUIDs",
         {.id = uuidA, .name = "Backup", .uuid = uuidA, .path = "/Volumes/Backup"},
         {.id = uuidB, .name = "Backup", .uuid = uuidB, .path = "/Volumes/Backup"}, false},
        {"differing UUIDs under different path ids",
         {.id = "path:/Volumes/Backup", .name = "Backup", .uuid = uuidA, .path = "/Volumes/Backup"},
         {.id = "path:/Volumes/Backup 1", .name = "Backup", .uuid = uuidB, .path = "/Volumes/Backup"}, false},
        {"two UUID ids without UUID columns at one path", {.id = uuidA, .name = "Backup", .path = "/Volumes/Backup"},
         {.id = uuidB, .name = "Backup", .path = "/Volumes/Backup"}, false},
        {"equal names, two UUID ids", {.id = uuidA, .name = "Card"}, {.id = uuidB, .name = "Card"}, false},
        {"two empty UUIDs", {.id = "path:/a", .name = "A", .uuid = ""}, {.id = "path:/b", .name = "B", .uuid = ""},
         false},
        {"an empty UUID is no UUID", {.id = "path:/Volumes/X", .name = "X", .uuid = "", .path = "/Volumes/X"},
         {.id = uuidA, .name = "X", .uuid = uuidA, .path = "/Volumes/X"}, true},
        {"empty names", {.id = "path:/a", .name = " "}, {.id = "path:/b", .name = ""}, false},
        {"different names and paths", {.id = "path:/a", .name = "A", .path = "/a"}, {.id = "path:/b", .name = "B", .path = "/b"},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSameCatalogDrive(c.a, c.b), c.same) << c.what;
        // Sameness has to be symmetric, so each pair is asked in both orders.
        EXPECT_EQ(isSameCatalogDrive(c.b, c.a), c.same) << c.what << " (swapped)";
    }
}

TEST(DriveRecognition, NewerCatalogDrive)
{
    struct Case {
        const char* what;
        CatalogDriveRecency a;
        CatalogDriveRecency b;
        bool newer;
    };
    // Most rows give the expected loser the smaller id, to show that an earlier criterion decided.
    // In the unreadable case "soon" is dropped and the scan at 00:00:00.500 beats a last-seen of
    // 00:00:00 by half a second. With no dates, "zzz" beats "path:/a" although it sorts later,
    // because an id without "path:" counts as UUID-backed even when the UUID column is empty.
    const Case cases[] = {
        {"later last-seen", {.lastSeen = "2024-07-01T00:00:00Z", .id = "b"}, {.lastSeen = "2024-06-01T00:00:00Z", .id = "a"},
         true},
        {"last scan stands in for a missing last-seen", {.lastSeen = "2024-05-01T10:00:00Z", .id = "a"},
         {.lastScan = "2024-06-01T00:00:00Z", .id = "b"}, false},
        {"unreadable last-seen falls back to the scan", {.lastSeen = "soon", .lastScan = "2024-06-01T00:00:00.500Z", .id = "b"},
         {.lastSeen = "2024-06-01T00:00:00Z", .id = "a"}, true},
        {"equal dates, only one scanned", {.lastSeen = "2024-06-01T00:00:00Z", .lastScan = "2024-01-01T00:00:00Z", .id = "b"},
         {.lastSeen = "2024-06-01T00:00:00Z", .id = "a"}, true},
        {"equal dates, later scan", {.lastSeen = "2024-06-01T00:00:00Z", .lastScan = "2024-01-01T00:00:00Z", .id = "a"},
         {.lastSeen = "2024-06-01T00:00:00Z", .lastScan = "2024-02-01T00:00:00Z", .id = "b"}, false},
        {"no dates, UUID-backed wins", {.id = "zzz", .uuid = ""}, {.id = "path:/a"}, true},
        {"no dates, a path id never counts as UUID-backed", {.id = "path:/a", .uuid = "abc"}, {.id = "abc", .uuid = "abc"},
         false},
        {"no dates, smaller id wins", {.id = "path:/a"}, {.id = "path:/b"}, true},
        {"itself", {.lastSeen = "2024-06-01T00:00:00Z", .id = "a", .uuid = "a"},
         {.lastSeen = "2024-06-01T00:00:00Z", .id = "a", .uuid = "a"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNewerCatalogDrive(c.a, c.b), c.newer) << c.what;
        // A sort predicate must not hold in both directions. The swapped check is limited to true
        // results because a row compared with itself is false both ways.
        if (c.newer) {
            EXPECT_FALSE(isNewerCatalogDrive(c.b, c.a)) << c.what << " (swapped)";
        }
    }
}

// A volumes root of folders standing in for mounted volumes.
class DriveRolesTest : public ::testing::Test {
protected:
    // Redirects every lookup before a test creates a volume. The root is stored with links
    // resolved, as volumesRootPath() returns it, so that fixture paths compare equal to it by
    // prefix.
    void SetUp() override
    {
        root = Paths::resolveLinks(folder / "Volumes");
        ASSERT_TRUE(Files::createDirectories(root));
        environment.set("ORVO_VOLUMES_ROOT", root);
        // No mount of this machine's says anything about the fixtures.
        ASSERT_TRUE(Files::atomicReplace(folder / "mountinfo", ""));
        // The UUID and block-device folders are named here but not created; a test that needs them
        // fills them in.
        paths.emplace(SystemPaths{.mountInfo = folder / "mountinfo", .diskByUUID = folder / "by-uuid",
                                  .sysBlock = folder / "sys"});
    }

    // Creates a folder below the root and returns a record for it. Items ending in "/" become
    // folders, others become empty files with their parents created. The mount and UUID fields
    // stay unset, so a rule that needs them has to look them up.
    DriveVolume volume(const std::string& name, std::initializer_list<std::string> items = {})
    {
        const std::string path = Paths::join(root, name);
        // EXPECT is used because the fatal ASSERT macros work only in functions returning void.
        EXPECT_TRUE(Files::createDirectories(path));
        for (const auto& item : items) {
            if (item.ends_with('/')) {
                EXPECT_TRUE(Files::createDirectories(Paths::join(path, item)));
            } else {
                EXPECT_TRUE(Files::createDirectories(Paths::parent(Paths::join(path, item))));
                EXPECT_TRUE(Files::atomicReplace(Paths::join(path, item), ""));
            }
        }
        // The url keeps a trailing slash, which path() standardizes away; mount table lines are
        // therefore built from path().
        return {.url = path + "/", .name = name};
    }

    // Members are destroyed in reverse order, so the overrides declared below go before the
    // directory they point into.
    TemporaryDirectory folder;
    ScopedEnvironment environment;
    std::optional<SystemPaths::Override> paths;
    std::string root;
};

// Asks for each volume's role twice, by name and record alone and then with the layout inspected,
// and checks the rules built on the role against the matching answer.
TEST_F(DriveRolesTest, RolesWithAndWithoutTheLayout)
{
    using enum DriveCatalogRole;
    DriveVolume remountedImage = volume("Archive");
    remountedImage.remountURL = "/Users/me/Archive.dmg";
    DriveVolume startupLink = volume("Startup");
    // The name is harmless and the folder exists below the root, so the url "/" alone must make
    // this a system volume.
    startupLink.url = "/";
    DriveVolume outside = volume("Elsewhere");
    outside.url = folder / "Elsewhere";
    ASSERT_TRUE(Files::createDirectories(outside.url));

    struct Case {
        DriveVolume volume;
        DriveCatalogRole plain;
        DriveCatalogRole inspected;
    };
    // The two columns differ only for cards recognized by their folders. "PRIVATE" counts only
    // with a known entry inside it, ".DCIM" doesn't count, and "avchd" matches in lower case. The
    // RED marker file gives origin even without inspection, and so does an image path already on
    // the record give system.
    const Case cases[] = {
        {startupLink, system, system},
        {volume("Macintosh HD"), system, system},
        {volume("Orvodrop"), system, system},
        {volume("3F2504E0-4F89-11D3-9A0C-0305E82C3301"), system, system},
        {outside, system, system},
        {volume("Install macOS Sequoia"), system, system},
        {remountedImage, system, system},
        {volume("Untitled"), origin, origin},
        {volume("NO NAME"), origin, origin},
        {volume("A001"), origin, origin},
        {volume("Day 1 B-Roll"), origin, origin},
        {volume("Card", {"DCIM/100CANON/IMG_0001.JPG"}), destination, origin},
        {volume("Sony", {"PRIVATE/M4ROOT/"}), destination, origin},
        {volume("Sony2", {"PRIVATE/AVF_INFO/"}), destination, origin},
        {volume("Sony3", {"PRIVATE/SONYCARD.IND"}), destination, origin},
        {volume("Avchd", {"avchd/"}), destination, origin},
        {volume("Private", {"PRIVATE/Other/"}), destination, destination},
        {volume("Hidden", {".DCIM/"}), destination, destination},
        {volume("Mag", {"digital_magazine.bin"}), origin, origin},
        {volume("Backup", {"Projects/"}), destination, destination},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(role(c.volume), c.plain) << c.volume.name;
        EXPECT_EQ(role(c.volume, true), c.inspected) << c.volume.name << " (layout)";
        EXPECT_EQ(isDestination(c.volume, true), c.inspected == destination) << c.volume.name;
        // The sidebar follows the uninspected role, so a card known only by its folders still
        // appears there.
        EXPECT_EQ(appearsInSidebar(c.volume), c.plain != system) << c.volume.name;
        // Every mode but off scans exactly the destinations found with the layout looked at.
        for (const DriveHelperAutoScan mode : {DriveHelperAutoScan::destination, DriveHelperAutoScan::camera,
                 DriveHelperAutoScan::external}) {
            EXPECT_EQ(shouldAutoScan(c.volume, mode), c.inspected == destination)
                << c.volume.name << " (" << rawValue(mode) << ")";
        }
        EXPECT_FALSE(shouldAutoScan(c.volume, DriveHelperAutoScan::off)) << c.volume.name;
    }
}

TEST_F(DriveRolesTest, DiskImageKnownOnlyToTheMountTable)
{
    // A loop device whose backing file is a sparse bundle, with no remount URL on the record.
    const DriveVolume image = volume("Sparse");
    ASSERT_TRUE(Files::createDirectories(folder / "sys/loop7/loop"));
    ASSERT_TRUE(Files::atomicReplace(folder / "sys/loop7/loop/backing_file", "/Users/me/Backup.sparsebundle\n"));
    // The line ties the volume's path to loop7, whose backing file above ends in ".sparsebundle".
    // This is the only evidence of an image, so the role changes from destination to system only
    // when the layout is inspected.
    ASSERT_TRUE(Files::atomicReplace(folder / "mountinfo",
                                     "70 1 7:7 / " + image.path() + " rw - hfsplus /dev/loop7 rw\n"));
    EXPECT_TRUE(isDiskImageVolume(image.url));
    // The one listed mount lies below the root, so the root itself isn't on it.
    EXPECT_FALSE(isDiskImageVolume(root));
    EXPECT_EQ(role(image), DriveCatalogRole::destination);
    EXPECT_EQ(role(image, true), DriveCatalogRole::system);
    DriveVolume share = image;
    // Only the network flag changes, and the image behind the same path no longer counts.
    share.isNetwork = true;
    EXPECT_EQ(role(share, true), DriveCatalogRole::destination);
}

TEST_F(DriveRolesTest, CameraScoresAndExternalMounts)
{
    // Scores are sums of weights and are not capped at 100, as 108 shows. "Data" is blocklisted
    // and scores 0.
    const std::pair<const char*, int> scores[] = {
        {"Untitled", 85}, {"A001", 72}, {"Canon EOS R5", 108}, {"DJI Mavic 3", 103}, {"GoPro HERO12", 58},
        {"RED Mini-Mag", 48}, {"Backup 2024", 0}, {"EOS_DIGITAL", 0}, {"Data", 0}, {"a-roll", 62},
    };
    for (const auto& [name, score] : scores) {
        EXPECT_EQ(cameraScore(volume(name)), score) << name;
    }
    // The marker file yields a flat 100 for a name that carries no camera hint.
    EXPECT_EQ(cameraScore(volume("Backup", {"digital_magazine.bin"})), 100);
    EXPECT_TRUE(isCameraLike(volume("Insta360")));
    EXPECT_FALSE(isCameraLike(volume("Backup 2024")));

    DriveVolume share = volume("Canon Share");
    share.isNetwork = true;
    EXPECT_EQ(cameraScore(share), 0);
    EXPECT_FALSE(isExternalMount(share));
    EXPECT_TRUE(isExternalMount(volume("Backup")));
    EXPECT_FALSE(isExternalMount(volume("Data")));
    EXPECT_FALSE(isExternalMount({.url = "/", .name = "Backup"}));
}

TEST_F(DriveRolesTest, DriveIds)
{
    const DriveVolume disk = volume("Disk");
    const DriveVolume plain = volume("Plain");
    ASSERT_TRUE(Files::createDirectories(folder / "by-uuid"));
    // The link is named by the UUID in upper case. symlink() stores its target unchecked, so the
    // device doesn't have to exist.
    ASSERT_EQ(symlink("/dev/sdz1", (folder / "by-uuid/3F2504E0-4F89-11D3-9A0C-0305E82C3301").c_str()), 0);
    // The disk's source matches the link above, while the tmpfs mount has no link and so no UUID.
    // The share repeats the disk's device number 8:1, which must not lend it the disk's UUID.
    ASSERT_TRUE(Files::atomicReplace(folder / "mountinfo",
                                     "70 1 8:1 / " + disk.path() + " rw - exfat /dev/sdz1 rw\n"
                                     "71 1 8:1 / " + root + "/Share rw - cifs //nas/share rw\n"
                                     "72 1 0:40 / " + plain.path() + " rw - tmpfs tmpfs rw\n"));

    const DriveId diskId = driveId(disk);
    // The id is the link's name in lower case, so one drive gets one id however its UUID is
    // written.
    EXPECT_EQ(diskId.id, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
    EXPECT_EQ(diskId.uuid, "3f2504e0-4f89-11d3-9a0c-0305e82c3301");

    // A share is filed by its path even when its folder lies on a disk with a UUID.
    DriveVolume share = volume("Share");
    share.isNetwork = true;
    // The same volume yielded a UUID a moment ago; with the network flag set it must fall back to
    // its path.
    DriveVolume diskAsShare = disk;
    diskAsShare.isNetwork = true;
    for (const auto& network : {share, diskAsShare}) {
        const DriveId id = driveId(network);
        EXPECT_EQ(id.id, "path:" + network.path());
        EXPECT_EQ(id.uuid, std::nullopt);
    }

    const DriveId plainId = driveId(plain);
    EXPECT_EQ(plainId.id, "path:" + plain.path());
    EXPECT_EQ(plainId.uuid, std::nullopt);
}

} // namespace
