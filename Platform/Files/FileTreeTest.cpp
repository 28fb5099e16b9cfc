/*
 * Checks FileTree::Folder against real files, links, pipes and mounts made in a temporary
 * directory. The scenes are built with Files helpers and raw system calls, then worked on through
 * an open Folder and entry names, and much of the outcome is checked again by path, independently
 * of Folder. Operations return an error code that converts to true when set, so EXPECT_FALSE on a
 * call means it succeeded and EXPECT_TRUE means it was refused. The tests that mount something
 * first enter a private mount namespace and skip where that is impossible, and one test lowers the
 * descriptor limit of the whole process and must put it back.
 */
#include "Platform/Files/FileTree.h"
#include "Platform/Files/Files.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <tuple>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileTree::EntryType;

mode_t modeOf(const std::string& path)
{
    // lstat reports a link's own mode. The mask drops the file type bits: 0100640 for a regular
    // file becomes 0640.
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(FileTree, ListsEntriesWithTheirOwnTypes)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "file", "x"));
    ASSERT_TRUE(Files::createDirectories(folder / "sub"));
    ASSERT_EQ(symlink("sub", (folder / "folderLink").c_str()), 0);
    // The target does not exist, so a type can only come from the link itself.
    ASSERT_EQ(symlink("missing", (folder / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);

    std::error_code error;
    const auto tree = FileTree::Folder::open(folder.path(), error);
    ASSERT_FALSE(error) << error.message();
    std::map<std::string, std::optional<EntryType>> types;
    // A map makes the comparison independent of the order in which the file system lists entries.
    // It would also swallow duplicates, which the count of 5 further down catches.
    for (const auto& entry : tree.entries(error)) types[entry.name] = entry.type;
    EXPECT_FALSE(error);
    EXPECT_EQ(types, (std::map<std::string, std::optional<EntryType>>{
        {"file", EntryType::regularFile}, {"sub", EntryType::directory}, {"folderLink", EntryType::symbolicLink},
        {"dangling", EntryType::symbolicLink}, {"pipe", EntryType::other}}));
    for (const auto& [name, type] : types) EXPECT_EQ(tree.typeOf(name), type) << name;
    EXPECT_EQ(tree.typeOf("missing"), std::nullopt);

    // A second listing starts from the beginning again.
    EXPECT_EQ(tree.entries(error).size(), 5u);

    EXPECT_FALSE(FileTree::Folder::open(folder / "missing", error).isOpen());
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(FileTree, ReadsAndRemovesOnlyPlainFiles)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "file", "bytes"));
    ASSERT_TRUE(Files::createDirectories(folder / "sub"));
    ASSERT_EQ(symlink("file", (folder / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0); // no writer: a blocking open would hang

    std::error_code error;
    const auto tree = FileTree::Folder::open(folder.path(), error);
    ASSERT_FALSE(error) << error.message();
    // Starts non-empty to show that reading replaces the string; appending would give
    // "stalebytes".
    std::string contents = "stale";
    EXPECT_FALSE(tree.readFile("file", contents));
    EXPECT_EQ(contents, "bytes");
    // The last two names are refused as names, before any lookup: otherwise ".." would be reported
    // as a folder, like "sub".
    const std::pair<const char*, std::errc> refused[] = {
        {"link", std::errc::too_many_symbolic_link_levels}, {"sub", std::errc::is_a_directory},
        {"pipe", std::errc::operation_not_supported},       {"missing", std::errc::no_such_file_or_directory},
        {"../file", std::errc::invalid_argument},           {"..", std::errc::invalid_argument},
    };
    for (const auto& [name, expected] : refused) {
        EXPECT_EQ(tree.readFile(name, contents), expected) << name;
        // The first refusal finds "bytes" left from the successful read, so it proves that a
        // failed read clears the string.
        EXPECT_TRUE(contents.empty()) << name;
    }

    EXPECT_EQ(tree.removeFile("sub"), std::errc::is_a_directory);
    EXPECT_TRUE(Files::isDirectory(folder / "sub"));
    // The link goes before its target, so the file still being there shows that only the link was
    // removed.
    EXPECT_FALSE(tree.removeFile("link"));
    EXPECT_TRUE(Files::itemExists(folder / "file"));
    EXPECT_FALSE(tree.removeFile("file"));
    EXPECT_FALSE(Files::itemExists(folder / "file"));
    EXPECT_EQ(tree.removeFile("file"), std::errc::no_such_file_or_directory);
}

TEST(FileTree, NeverWorksThroughALink)
{
    TemporaryDirectory base;
    ASSERT_TRUE(Files::createDirectories(base / "outside/private"));
    // The modes outside, 0600 here and 0700 on the folder, differ from the 0644 and 0755 requested
    // through the links below, so a change that leaked through would show in the final checks.
    ASSERT_TRUE(Files::atomicReplace(base / "outside/secret", "s", 0600));
    ASSERT_TRUE(Files::atomicReplace(base / "outside/private/notes", "n"));
    ASSERT_EQ(chmod((base / "outside/private").c_str(), 0700), 0);
    ASSERT_TRUE(Files::createDirectories(base / "tree/a/b"));
    ASSERT_TRUE(Files::atomicReplace(base / "tree/a/b/file", "f"));
    // The links at the top are named directly in the calls below; the ones under "a" are met only
    // while "a" is removed with its contents.
    for (const auto& [link, target] : std::initializer_list<std::pair<std::string, std::string>>{
             {"tree/secret", base / "outside/secret"}, {"tree/private", base / "outside/private"},
             {"tree/a/private", base / "outside/private"}, {"tree/a/b/secret", base / "outside/secret"}}) {
        ASSERT_EQ(symlink(target.c_str(), (base / link).c_str()), 0) << link;
    }

    std::error_code error;
    const auto tree = FileTree::Folder::open(base / "tree", error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(tree.setMode("secret", 0644));
    EXPECT_TRUE(tree.setMode("private", 0755));
    EXPECT_TRUE(tree.clearImmutableFlag("secret"));
    EXPECT_FALSE(tree.openChild("private", error).isOpen());
    EXPECT_TRUE(error);
    // Names that would walk elsewhere are refused outright.
    for (const char* name : {"..", ".", "a/b", "../outside/secret", ""}) {
        EXPECT_EQ(tree.setMode(name, 0644), std::errc::invalid_argument) << name;
        EXPECT_EQ(tree.remove(name), std::errc::invalid_argument) << name;
    }

    // A real folder does change, which shows that the refusals above are due to the links.
    EXPECT_FALSE(tree.setMode("a", 0700));
    EXPECT_EQ(modeOf(base / "tree/a"), 0700u);
    EXPECT_FALSE(tree.remove("a"));
    EXPECT_FALSE(tree.remove("private"));
    EXPECT_FALSE(tree.remove("secret"));
    EXPECT_EQ(tree.remove("a"), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(tree.entries(error).empty());

    EXPECT_EQ(modeOf(base / "outside/secret"), 0600u);
    EXPECT_EQ(modeOf(base / "outside/private"), 0700u);
    EXPECT_TRUE(Files::itemExists(base / "outside/private/notes"));
}

TEST(FileTree, CopiesATreeWithLinksAsLinksAndCleansUpAfterAFailure)
{
    TemporaryDirectory tree;
    ASSERT_TRUE(Files::createDirectories(tree / "src/clips/day1"));
    ASSERT_TRUE(Files::createDirectories(tree / "dst"));
    // 0640 here and 0750 on the folder are unlike the usual creation modes, so a copy that did not
    // carry modes over would hardly match by chance.
    ASSERT_TRUE(Files::atomicReplace(tree / "src/clips/day1/a.mov", "frames", 0640));
    ASSERT_TRUE(Files::atomicReplace(tree / "private.txt", "secret", 0600));
    ASSERT_EQ(symlink((tree / "private.txt").c_str(), (tree / "src/clips/outside").c_str()), 0);
    ASSERT_EQ(symlink("gone", (tree / "src/clips/dangling").c_str()), 0);
    ASSERT_EQ(chmod((tree / "src/clips/day1").c_str(), 0750), 0);
    // Access and modification time, both far in the past, so a copy stamped with the current time
    // cannot pass.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (tree / "src/clips/day1/a.mov").c_str(), old, 0), 0);

    std::error_code error;
    const auto src = FileTree::Folder::open(tree / "src", error);
    const auto dst = FileTree::Folder::open(tree / "dst", error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(src.copyTo("clips", dst, "clips"));

    EXPECT_EQ(src.totals("clips"), dst.totals("clips"));
    // The three items are a.mov and the two links; the folders clips and day1 do not count. The
    // bytes are 6 for "frames", 4 for "gone" and the length of the path held by "outside".
    EXPECT_EQ(src.totals("clips")->items, 3u);
    std::string contents;
    ASSERT_TRUE(Files::readAll(tree / "dst/clips/day1/a.mov", contents));
    EXPECT_EQ(contents, "frames");
    struct stat copied;
    ASSERT_EQ(stat((tree / "dst/clips/day1/a.mov").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1000000000);
    ASSERT_EQ(stat((tree / "dst/clips/day1").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mode & 07777, 0750u);
    // readlink writes no terminator, so the array is zeroed and its last byte is kept out of
    // reach.
    char target[256] = {};
    ASSERT_GT(readlink((tree / "dst/clips/outside").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), tree / "private.txt");
    // stat would fail here, as the link's target does not exist.
    ASSERT_EQ(lstat((tree / "dst/clips/dangling").c_str(), &copied), 0);
    EXPECT_TRUE(S_ISLNK(copied.st_mode));

    // Never onto an existing entry, which stays as it was.
    EXPECT_EQ(src.copyTo("clips", dst, "clips"), std::errc::file_exists);
    EXPECT_TRUE(Files::itemExists(tree / "dst/clips/day1/a.mov"));

    // A FIFO cannot be copied: the partial copy is removed again.
    ASSERT_EQ(mkfifo((tree / "src/clips/day1/pipe").c_str(), 0600), 0);
    EXPECT_EQ(src.copyTo("clips", dst, "again"), std::errc::not_supported);
    EXPECT_FALSE(Files::itemExists(tree / "dst/again"));
    // Cleaning up removed the copied link to this file, not the file.
    EXPECT_TRUE(Files::itemExists(tree / "private.txt"));
}

TEST(FileTree, CopiesCountsAndRemovesAVeryDeepTreeWithFewDescriptors)
{
    // 15,000 nested folders: far deeper than a recursion could go, or than the
    // descriptors a process may hold at once. In memory: on a disk the 45,000 folder
    // creations and removals take half a minute.
    ScopedEnvironment env;
    // Must be set before the TemporaryDirectory is created to have any influence on where it lies.
    env.set("TMPDIR", "/dev/shm");
    TemporaryDirectory tree;
    ASSERT_TRUE(Files::createDirectories(tree / "src"));
    ASSERT_TRUE(Files::createDirectories(tree / "dst"));
    int fd = open((tree / "src").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(mkdirat(fd, "deep", 0755), 0);
    int level = openat(fd, "deep", O_RDONLY | O_DIRECTORY);
    close(fd);
    // Each level is made relative to its parent's descriptor, because a path of 15,000 "d/" parts
    // would be 30,000 characters, beyond what a system call accepts. The parent is closed at once,
    // so at most two levels are open.
    for (int i = 0; i < 15000; ++i) {
        ASSERT_EQ(mkdirat(level, "d", 0755), 0);
        const int next = openat(level, "d", O_RDONLY | O_DIRECTORY);
        close(level);
        level = next;
    }
    close(openat(level, "bottom.mov", O_WRONLY | O_CREAT, 0644));
    close(level);

    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Only the soft limit drops; the hard limit stays, since an unprivileged process could not
    // raise it again. The checks up to the restore are EXPECT, because an ASSERT would leave the
    // test with the limit still at 64.
    const rlimit few{64, limit.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::error_code error;
    const auto src = FileTree::Folder::open(tree / "src", error);
    const auto dst = FileTree::Folder::open(tree / "dst", error);
    // One empty file gives one item and 0 bytes, however many folders lie above it.
    EXPECT_EQ(src.totals("deep"), (FileTree::Totals{1, 0}));
    EXPECT_FALSE(src.copyTo("deep", dst, "deep"));
    EXPECT_EQ(dst.totals("deep"), (FileTree::Totals{1, 0}));
    EXPECT_FALSE(dst.remove("deep"));
    EXPECT_FALSE(src.remove("deep"));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_FALSE(Files::itemExists(tree / "dst/deep"));
    EXPECT_FALSE(Files::itemExists(tree / "src/deep"));
}

TEST(FileTree, NeverCopiesAFolderIntoItself)
{
    TemporaryDirectory tree;
    ASSERT_TRUE(Files::createDirectories(tree / "card/sub"));
    std::error_code error;
    const auto base = FileTree::Folder::open(tree.path(), error);
    const auto sub = FileTree::Folder::open(tree / "card/sub", error);
    const auto card = FileTree::Folder::open(tree / "card", error);
    EXPECT_TRUE(base.holds("card", sub));
    EXPECT_TRUE(base.holds("card", card));
    EXPECT_FALSE(card.holds("sub", base));
    // Two different cases: a destination below the folder, then the folder itself.
    EXPECT_EQ(base.copyTo("card", sub, "copy"), std::errc::invalid_argument);
    EXPECT_EQ(base.copyTo("card", card, "copy"), std::errc::invalid_argument);
    EXPECT_FALSE(Files::itemExists(tree / "card/sub/copy"));
    EXPECT_FALSE(Files::itemExists(tree / "card/copy"));

    // Also not into a drive that is mounted inside it.
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    ASSERT_EQ(mount("orvo-test", (tree / "card/sub").c_str(), "tmpfs", 0, nullptr), 0);
    // Opened anew, because `sub` was opened before the mount and still refers to the folder now
    // covered by it.
    const auto drive = FileTree::Folder::open(tree / "card/sub", error);
    // The drive's root belongs to another file system, so "card" is found only by climbing from
    // that root across the mount point.
    EXPECT_EQ(base.copyTo("card", drive, "copy"), std::errc::invalid_argument);
    EXPECT_FALSE(Files::itemExists(tree / "card/sub/copy"));
    // The detaching form is needed because `drive` still holds the mounted root open, which would
    // make a plain unmount fail as busy.
    umount2((tree / "card/sub").c_str(), MNT_DETACH);
}

} // namespace

namespace {

TEST(FileTree, TellsAMountPointFromWhatLiesBesideOrInsideIt)
{
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    TemporaryDirectory tree;
    for (const char* folder : {"drive", "plain", "bound", "source/sub"}) {
        ASSERT_TRUE(Files::createDirectories(tree / folder));
    }
    ASSERT_TRUE(Files::atomicReplace(tree / "file", "x"));
    ASSERT_TRUE(Files::atomicReplace(tree / "boundFile", "y"));
    ASSERT_EQ(mount("orvo-test", (tree / "drive").c_str(), "tmpfs", 0, nullptr), 0);
    // Created after the mount, so it lies on the drive and not in the folder underneath.
    ASSERT_TRUE(Files::createDirectories(tree / "drive/inside"));
    // A bind mount within one file system keeps the same device number on both sides, so comparing
    // device numbers would miss this one and the bound file below.
    ASSERT_EQ(mount((tree / "source/sub").c_str(), (tree / "bound").c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount((tree / "file").c_str(), (tree / "boundFile").c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(symlink("drive", (tree / "link").c_str()), 0);

    std::error_code error;
    const auto base = FileTree::Folder::open(tree.path(), error);
    const auto drive = FileTree::Folder::open(tree / "drive", error);
    // Holds pointers because a Folder cannot be copied into the list.
    const std::vector<std::tuple<const FileTree::Folder*, std::string, bool>> cases = {
        {&base, "drive", true},      // a file system of its own
        {&base, "bound", true},      // a folder bound there
        {&base, "boundFile", true},  // a file bound there
        {&base, "plain", false},
        {&base, "file", false},
        {&base, "source", false},    // what a bind mount shows elsewhere
        {&base, "link", false},      // a link to a mount point is a link
        {&base, "missing", false},
        {&drive, "inside", false},   // a folder on the drive
    };
    for (const auto& [folder, name, expected] : cases) {
        EXPECT_EQ(folder->isMountPoint(name, error), expected) << name;
        // A plain "no" must come without an error, for the missing entry too.
        EXPECT_FALSE(error) << name << ": " << error.message();
    }
    EXPECT_FALSE(base.isMountPoint("..", error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    // Undone in the reverse order of mounting, and detached because `drive` is still open.
    for (const char* point : {"boundFile", "bound", "drive"}) {
        umount2((tree / point).c_str(), MNT_DETACH);
    }
}

} // namespace
