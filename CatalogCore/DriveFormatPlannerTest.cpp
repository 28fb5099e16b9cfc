/*
 * Runs the planner on small cards built in temporary folders and compares both the returned result
 * and the tree left on disk. makeFiles() sets up the files, tree() and modeOf() read back what
 * remains, and setImmutable() locks items where the system permits it. The last test covers the
 * name, safety and count helpers without touching a disk.
 */
#include "CatalogCore/DriveFormatKindCounts.h"
#include "CatalogCore/DriveFormatPlanner.h"
#include "CatalogCore/DriveFormatSafety.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Creates the files (and their folders) of a card, each holding its own name.
void makeFiles(const TemporaryDirectory& base, std::initializer_list<std::string> files)
{
    // An ASSERT failing in here leaves only this helper; the calling test goes on.
    for (const auto& file : files) {
        ASSERT_TRUE(Files::createDirectories(fs::path(base / file).parent_path()));
        ASSERT_TRUE(Files::atomicReplace(base / file, file));
    }
}

// Every item left below the folder, links included, as relative paths.
std::set<std::string> tree(const std::string& folder)
{
    std::set<std::string> items;
    // By default the iterator does not descend into linked folders, so a leftover link cannot pull
    // in files from outside.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        items.insert(fs::relative(entry.path(), folder));
    return items;
}

mode_t modeOf(const std::string& path)
{
    // lstat reads the item itself even if it is a link; the mask below keeps the permission bits
    // and drops the file type.
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Sets or clears the immutable attribute with chattr; false where the file system or
// the missing privilege (CAP_LINUX_IMMUTABLE) does not allow it.
bool setImmutable(const std::string& path, bool immutable)
{
    return Subprocess::run({"chattr", immutable ? "+i" : "-i", path}).exitStatus == 0;
}

TEST(DriveFormatPlanner, EmptiesTheCardKeepingMainFoldersAndCameraEntries)
{
    TemporaryDirectory card;
    makeFiles(card, {
        "DCIM/100MSDCF/a.jpg", "DCIM/.thumb", "SONYCARD.IND", "PRIVATE/M4ROOT/CLIP/c.mxf",
        "PRIVATE/AVF_INFO/prav0001.bnp", "readme.txt",
        ".Spotlight-V100/store.db", "System Volume Information/IndexerVolumeGuid",
        "A001.RDC/A001_001.R3D", "Clip.braw/frame", "Old.app/bin",
    });
    // makeFiles() only creates folders that hold something, so the main folder that is empty from
    // the start is made here.
    ASSERT_TRUE(Files::createDirectories(card / "Empty"));

    const auto result = DriveFormatPlanner::emptyVolumePreservingMainFolders(card.path());

    // 100MSDCF, .thumb, M4ROOT, readme.txt and the three packages, each whole.
    EXPECT_EQ(result, (DriveFormatExecuteResult{7, {}}));
    // AVF_INFO survives with its file because its name is spared among the children of PRIVATE.
    // "System Volume Information" has no leading dot and stays as a skipped directory name.
    EXPECT_EQ(tree(card.path()), (std::set<std::string>{
        "DCIM", "PRIVATE", "PRIVATE/AVF_INFO", "PRIVATE/AVF_INFO/prav0001.bnp", "SONYCARD.IND", "Empty",
        ".Spotlight-V100", ".Spotlight-V100/store.db",
        "System Volume Information", "System Volume Information/IndexerVolumeGuid",
    }));
}

// Links on a card may point anywhere; only the links themselves may go.
TEST(DriveFormatPlanner, LinksNeverSteerTheWorkOffTheCard)
{
    // The card is a subfolder here, so that the link targets can lie beside it within the same
    // temporary folder.
    TemporaryDirectory base;
    makeFiles(base, {"outside/secret", "outside/private/notes", "card/DCIM/100/a.jpg"});
    // 0600 and 0700 differ from the 0644 and 0755 that unlocking sets, so a mode change made
    // through a link would show below.
    ASSERT_EQ(chmod((base / "outside/secret").c_str(), 0600), 0);
    ASSERT_EQ(chmod((base / "outside/private").c_str(), 0700), 0);
    const std::string secret = base / "outside/secret";
    const std::string privateFolder = base / "outside/private";
    // The links sit at three depths: at the root, inside a main folder, and inside a folder that
    // is removed whole. One of them has no target.
    for (const auto& [link, target] : std::initializer_list<std::pair<std::string, std::string>>{
             {"card/secret", secret}, {"card/FOLDER", privateFolder},
             {"card/DCIM/secret", secret}, {"card/DCIM/private", privateFolder},
             {"card/DCIM/100/deep", privateFolder}, {"card/DCIM/dangling", base / "missing"}}) {
        ASSERT_EQ(symlink(target.c_str(), (base / link).c_str()), 0) << link;
    }

    const auto result = DriveFormatPlanner::emptyVolumePreservingMainFolders(base / "card");

    // Six items: secret and FOLDER at the root, then 100, secret, private and dangling in DCIM.
    // The link "deep" goes along with 100 and is not counted.
    EXPECT_EQ(result, (DriveFormatExecuteResult{6, {}}));
    EXPECT_EQ(tree(base / "card"), (std::set<std::string>{"DCIM"}));
    EXPECT_EQ(tree(base / "outside"), (std::set<std::string>{"secret", "private", "private/notes"}));
    EXPECT_EQ(modeOf(secret), 0600u);
    EXPECT_EQ(modeOf(privateFolder), 0700u);
}

TEST(DriveFormatPlanner, UnlocksItemsAndGoesOnPastFailures)
{
    TemporaryDirectory card;
    makeFiles(card, {"locked.txt", "DCIM/locked.jpg", "DCIM/100/stuck.jpg", "DCIM/100/b.jpg", "DCIM/z.jpg"});
    // The modes come before the immutable attribute, which would block changing them.
    ASSERT_EQ(chmod((card / "locked.txt").c_str(), 0444), 0);
    ASSERT_EQ(chmod((card / "DCIM/locked.jpg").c_str(), 0400), 0);
    if (!setImmutable(card / "locked.txt", true))
        GTEST_SKIP() << "the immutable attribute cannot be set here";
    ASSERT_TRUE(setImmutable(card / "DCIM/locked.jpg", true));
    // Only the item being removed is unlocked, not what it holds.
    ASSERT_TRUE(setImmutable(card / "DCIM/100/stuck.jpg", true));

    const auto result = DriveFormatPlanner::emptyVolumePreservingMainFolders(card.path());
    // Without this the file could not be deleted when the temporary folder is cleaned up.
    setImmutable(card / "DCIM/100/stuck.jpg", false);

    // The three removed are locked.txt, DCIM/locked.jpg and DCIM/z.jpg. The failure names the
    // folder DCIM/100, the item being removed, not the file that held it up.
    EXPECT_EQ(result, (DriveFormatExecuteResult{3, {{card / "DCIM/100", "Operation not permitted"}}}));
    // b.jpg is gone although its folder failed: removal goes on past stuck.jpg, but the loss does
    // not show in deleted.
    EXPECT_EQ(tree(card.path()), (std::set<std::string>{"DCIM", "DCIM/100", "DCIM/100/stuck.jpg"}));
}

TEST(DriveFormatPlanner, ReportsARootThatCannotBeListed)
{
    TemporaryDirectory base;
    makeFiles(base, {"file"});
    // Both roots give a single failure under the root's own path, with nothing deleted.
    for (const auto& [root, message] : std::initializer_list<std::pair<std::string, std::string>>{
             {base / "missing", "No such file or directory"}, {base / "file", "Not a directory"}}) {
        EXPECT_EQ(DriveFormatPlanner::emptyVolumePreservingMainFolders(root),
                  (DriveFormatExecuteResult{0, {{root, message}}}));
    }
}

TEST(DriveFormatPlanner, ListsDeletableFilesWithoutCameraSystemFiles)
{
    TemporaryDirectory card;
    // One camera file lies at the root and one deep in PRIVATE, as the name filter applies at
    // every depth.
    makeFiles(card, {"SONYCARD.IND", "PRIVATE/M4ROOT/CLIP/C0002.MP4", "PRIVATE/M4ROOT/sonycard.ind.bak",
                     "PRIVATE/AVF_INFO/prav0001.bnp", "C0001.MP4", ".Spotlight-V100/store.db"});

    const auto result = DriveFormatPlanner::listDeletableFiles(card.path());

    std::vector<std::string> listed;
    for (const auto& file : result.files) listed.push_back(Paths::join(file.relativeFolder, file.name));
    // C0001.MP4 lies at the root, so its joined path is the bare name.
    EXPECT_EQ(listed, (std::vector<std::string>{"C0001.MP4", "PRIVATE/AVF_INFO/prav0001.bnp",
                                                "PRIVATE/M4ROOT/CLIP/C0002.MP4"}));
    EXPECT_FALSE(result.truncated);
}

TEST(DriveFormatPlanner, NamesSafetyAndCounts)
{
    // With both facts true the live duplicate wins.
    EXPECT_EQ(classifyDriveFormatSafety(true, true), DriveFormatSafety::liveDuplicate);
    EXPECT_EQ(classifyDriveFormatSafety(false, true), DriveFormatSafety::loggedBackup);
    EXPECT_EQ(classifyDriveFormatSafety(false, false), DriveFormatSafety::unprotected);
    for (const auto safety : {DriveFormatSafety::liveDuplicate, DriveFormatSafety::loggedBackup,
                              DriveFormatSafety::unprotected})
        EXPECT_EQ(driveFormatSafety(rawValue(safety)), safety);
    // Parsing is case-sensitive: the stored text starts with a small letter.
    EXPECT_EQ(driveFormatSafety("LiveDuplicate"), std::nullopt);

    for (const char* name : {"SONYCARD.IND", "sonycard.ind.bak", "AVF_INFO"})
        EXPECT_TRUE(DriveFormatPlanner::isCameraSystemName(name)) << name;
    // The whole name has to match; a known name with something added does not.
    EXPECT_FALSE(DriveFormatPlanner::isCameraSystemName("SONYCARD.IND.old"));

    DriveFormatKindCounts counts;
    counts.add(FlattenFileKind::proxies);
    EXPECT_EQ(counts, (DriveFormatKindCounts{.video = 1}));
    EXPECT_EQ(counts.mediaTotal(), 1);
    EXPECT_EQ(counts.total(), 1);
    counts = {};
    counts.add(FlattenFileKind::other);
    EXPECT_EQ(counts.mediaTotal(), 0);
    EXPECT_EQ(counts.total(), 1);
    for (const auto kind : {FlattenFileKind::video, FlattenFileKind::audio, FlattenFileKind::stills})
        counts.add(kind);
    // "other" was counted before the loop, which added one of each remaining kind.
    EXPECT_EQ(counts, (DriveFormatKindCounts{.video = 1, .stills = 1, .audio = 1, .other = 1}));
}

} // namespace
