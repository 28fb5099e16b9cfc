#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

char kindLetter(ItemKind kind)
{
    switch (kind) {
    case ItemKind::directory: return 'd';
    case ItemKind::regularFile: return 'f';
    case ItemKind::symbolicLink: return 'l';
    case ItemKind::other: return 'p';
    }
    return '?';
}

void makeFile(const std::string& path, std::string_view bytes = "")
{
    ASSERT_TRUE(Files::createDirectories(std::filesystem::path(path).parent_path()));
    ASSERT_TRUE(Files::atomicReplace(path, bytes)) << path;
}

// What find(1) sees below the root when it does not descend into hidden items:
// relative path -> type letter.
std::map<std::string, char> findItems(const std::string& root)
{
    const auto result = Subprocess::run({"find", root, "-mindepth", "1", "-name", ".*", "-prune", "-o",
                                         "-printf", "%P\\t%y\\0"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    std::map<std::string, char> items;
    size_t start = 0;
    for (size_t end; (end = result.out.find('\0', start)) != std::string::npos; start = end + 1) {
        const std::string record = result.out.substr(start, end - start);
        const size_t tab = record.rfind('\t');
        items[record.substr(0, tab)] = record[tab + 1];
    }
    return items;
}

TEST(DirectoryWalker, WalksWhatFindSeesWithoutHiddenItemsOrFollowingLinks)
{
    TemporaryDirectory outside;
    makeFile(outside / "target/never.txt");
    TemporaryDirectory root;
    makeFile(root / "a.txt", "hello");
    makeFile(root / "with space.mov");
    makeFile(root / "back\\slash.txt");
    makeFile(root / "bad\xff.bin");
    makeFile(root / ".hidden.txt");
    makeFile(root / ".hiddenDir/inner.txt");
    makeFile(root / "Folder/nested/deep.txt");
    makeFile(root / "Folder/.DS_Store");
    ASSERT_EQ(symlink("Folder", (root / "Link").c_str()), 0);
    ASSERT_EQ(symlink((outside / "target").c_str(), (root / "Outside").c_str()), 0);
    ASSERT_EQ(symlink("missing", (root / "Dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((root / "Folder/pipe").c_str(), 0600), 0);
    const timespec times[2] = {{1700000000, 500000000}, {1700000000, 500000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "a.txt").c_str(), times, 0), 0);

    DirectoryWalker walker(root.path() + "/");
    ASSERT_TRUE(walker.isOpen());
    std::map<std::string, char> walked;
    while (const WalkItem* item = walker.next()) {
        EXPECT_EQ(item->path, root / item->relativePath);
        EXPECT_EQ(item->name, std::filesystem::path(item->relativePath).filename().string());
        EXPECT_TRUE(walked.emplace(item->relativePath, kindLetter(item->kind)).second) << item->relativePath;
        if (item->relativePath == "a.txt") {
            EXPECT_EQ(item->size, 5);
            EXPECT_EQ(item->modified, Date{std::chrono::microseconds{1700000000500000}});
        }
    }
    EXPECT_EQ(walked, findItems(root.path()));
    EXPECT_EQ(walked.at("Outside"), 'l');
    EXPECT_EQ(walked.at("Folder/pipe"), 'p');
    EXPECT_FALSE(walked.contains("Link/nested"));
    EXPECT_TRUE(walker.rootIsPresent());
}

TEST(DirectoryWalker, SkipsFoldersThatAreSkippedSwappedForLinksOrGone)
{
    TemporaryDirectory outside;
    makeFile(outside / "o.txt");
    TemporaryDirectory parent;
    const std::string root = parent / "Volume";
    for (const char* name : {"Skipped/x.txt", "Swapped/y.txt", "Gone/z.txt", "Kept/k.txt"}) {
        makeFile(root + "/" + name);
    }

    DirectoryWalker walker(root);
    std::set<std::string> walked;
    while (const WalkItem* item = walker.next()) {
        walked.insert(item->relativePath);
        if (item->name == "Skipped") {
            walker.skipDescendants();
        } else if (item->name == "Swapped") {
            std::filesystem::remove_all(item->path);
            ASSERT_EQ(symlink(outside.path().c_str(), item->path.c_str()), 0);
        } else if (item->name == "Gone") {
            std::filesystem::remove_all(item->path);
        }
    }
    EXPECT_EQ(walked, (std::set<std::string>{"Skipped", "Swapped", "Gone", "Kept", "Kept/k.txt"}));

    // The drive goes away, and another folder takes its place.
    EXPECT_TRUE(walker.rootIsPresent());
    std::filesystem::rename(root, parent / "Elsewhere");
    EXPECT_FALSE(walker.rootIsPresent());
    ASSERT_TRUE(Files::createDirectories(root));
    EXPECT_FALSE(walker.rootIsPresent());
}

TEST(DirectoryWalker, RootsThatCannotBeWalkedAndRootsBehindALink)
{
    TemporaryDirectory folder;
    makeFile(folder / "real/file.txt");
    ASSERT_EQ(symlink("real", (folder / "link").c_str()), 0);

    for (const std::string& root : {folder / "missing", folder / "real/file.txt"}) {
        DirectoryWalker walker(root);
        EXPECT_FALSE(walker.isOpen()) << root;
        EXPECT_EQ(walker.next(), nullptr) << root;
        EXPECT_FALSE(walker.rootIsPresent()) << root;
    }

    DirectoryWalker walker(folder / "link");
    ASSERT_TRUE(walker.isOpen());
    const WalkItem* item = walker.next();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->path, folder / "link/file.txt");
    EXPECT_EQ(walker.next(), nullptr);
}

TEST(DirectoryWalker, ListsTheVisibleEntriesOfOneFolder)
{
    TemporaryDirectory folder;
    makeFile(folder / "file");
    makeFile(folder / "Folder/inside");
    makeFile(folder / ".hidden");
    ASSERT_EQ(symlink("Folder", (folder / "link").c_str()), 0);
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);

    const auto entries = listVisibleEntries(folder.path());
    ASSERT_TRUE(entries.has_value());
    std::map<std::string, char> kinds;
    for (const auto& entry : *entries) {
        kinds[entry.name] = kindLetter(entry.kind);
    }
    EXPECT_EQ(kinds, (std::map<std::string, char>{{"file", 'f'}, {"Folder", 'd'}, {"link", 'l'}, {"pipe", 'p'}}));
    EXPECT_FALSE(listVisibleEntries(folder / "missing").has_value());
    EXPECT_FALSE(listVisibleEntries(folder / "file").has_value());
    EXPECT_EQ(listVisibleEntries(folder / "link")->size(), 1u);
}

} // namespace
