#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/GeneratedTree.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// An empty file made in bulk, without makeFile's atomic replace.
void touch(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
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

// The walk as one item at a time would give it: each folder read in the file system's
// order, each entry examined as it comes, a folder entered right after it; hidden items
// and links never entered. One line per item: relative path, type letter, size.
void referenceWalk(const std::string& folder, const std::string& relative, std::vector<std::string>& lines)
{
    DIR* stream = opendir(folder.c_str());
    ASSERT_NE(stream, nullptr) << folder;
    while (const dirent* entry = readdir(stream)) {
        const std::string name = entry->d_name;
        struct stat status;
        if (name[0] == '.' || lstat((folder + "/" + name).c_str(), &status) != 0) {
            continue;
        }
        const std::string path = relative.empty() ? name : relative + "/" + name;
        const ItemKind kind = S_ISDIR(status.st_mode) ? ItemKind::directory
            : S_ISREG(status.st_mode)                 ? ItemKind::regularFile
            : S_ISLNK(status.st_mode)                 ? ItemKind::symbolicLink
                                                      : ItemKind::other;
        lines.push_back(path + " " + kindLetter(kind) + " " + std::to_string(status.st_size));
        if (kind == ItemKind::directory) {
            referenceWalk(folder + "/" + name, path, lines);
        }
    }
    closedir(stream);
}

std::vector<std::string> walkedLines(DirectoryWalker& walker)
{
    std::vector<std::string> lines;
    while (const WalkItem* item = walker.next()) {
        lines.push_back(item->relativePath + " " + kindLetter(item->kind) + " " + std::to_string(item->size));
    }
    return lines;
}

// Waits until the look-ahead has filled up to its bounds, or listed everything there
// is, and no helper is listing any more.
DirectoryWalker::LookAheadSize settledLookAhead(const DirectoryWalker& walker, const WalkLookAhead& bounds,
                                                size_t foldersBelowRoot)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto size = walker.lookAheadSize();
        const bool full = size.folders >= bounds.folders || size.entries >= bounds.entries
            || size.folders == foldersBelowRoot;
        if ((size.listing == 0 && full) || std::chrono::steady_clock::now() > deadline) {
            return size;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

size_t openDescriptors()
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

TEST(DirectoryWalker, GivesTheItemsInTheOrderOfAWalkOneItemAtATime)
{
    TemporaryDirectory outside;
    makeFile(outside / "target/never.txt");
    TemporaryDirectory root;
    GeneratedTree::make(root.path(), 300, 3);
    makeFile(root / "f0/.hidden.txt");
    makeFile(root / "f1/.hiddenDir/inner.txt");
    ASSERT_EQ(symlink("../f2", (root / "f0/LinkToFolder").c_str()), 0);
    ASSERT_EQ(symlink((outside / "target").c_str(), (root / "f1/Outside").c_str()), 0);
    ASSERT_EQ(mkfifo((root / "f3/pipe").c_str(), 0600), 0);
    makeFile(root / "f4/sized.bin", "12345");
    // A folder wider than the smallest bounds below hold.
    ASSERT_TRUE(Files::createDirectories(root / "f5/Wide"));
    for (int i = 0; i < 1500; ++i) {
        touch(root / ("f5/Wide/clip" + std::to_string(i)));
    }
    std::vector<std::string> expected;
    referenceWalk(root.path(), "", expected);

    const std::vector<WalkLookAhead> boundsCases = {{}, {1, 1, 1}, {4, 8, 100}, {16, 2, 100000}};
    for (const WalkLookAhead& bounds : boundsCases) {
        DirectoryWalker walker(root.path(), bounds);
        EXPECT_EQ(walkedLines(walker), expected)
            << bounds.helpers << " helpers, " << bounds.folders << " folders, " << bounds.entries << " entries";
    }
}

// What happens to a folder between the moment the look-ahead listed it and the moment
// the walk meets it; the walk gives what stands there when it enters.
struct ChangeCase {
    const char* name;
    std::function<void(const std::string& folder, const std::string& outside, DirectoryWalker&)> change;
    std::map<std::string, char> expected;
};

TEST(DirectoryWalker, AFolderListedAheadIsWalkedAsItStandsWhenTheWalkEntersIt)
{
    const std::map<std::string, char> untouched = {{"Target", 'd'}, {"Target/t1.txt", 'f'}, {"Target/Inner", 'd'},
        {"Target/Inner/i.txt", 'f'}, {"Other", 'd'}, {"Other/o.txt", 'f'}};
    const std::map<std::string, char> notEntered = {{"Target", 'd'}, {"Other", 'd'}, {"Other/o.txt", 'f'}};
    const auto with = [&](std::map<std::string, char> items, const std::map<std::string, char>& changes) {
        for (const auto& [path, kind] : changes) {
            if (kind == '-') items.erase(path); else items[path] = kind;
        }
        return items;
    };
    namespace fs = std::filesystem;
    const std::vector<ChangeCase> cases = {
        {"left alone", [](auto&, auto&, auto&) {}, untouched},
        {"skipped", [](auto&, auto&, DirectoryWalker& walker) { walker.skipDescendants(); }, notEntered},
        {"swapped for a link", [](const std::string& folder, const std::string& outside, auto&) {
             fs::remove_all(folder);
             ASSERT_EQ(symlink(outside.c_str(), folder.c_str()), 0);
         }, notEntered},
        {"removed", [](const std::string& folder, auto&, auto&) { fs::remove_all(folder); }, notEntered},
        {"replaced by another folder", [](const std::string& folder, const std::string& outside, auto&) {
             fs::rename(folder, outside + "/moved");
             makeFile(folder + "/new.txt");
         }, {{"Target", 'd'}, {"Target/new.txt", 'f'}, {"Other", 'd'}, {"Other/o.txt", 'f'}}},
        {"a file added", [](const std::string& folder, auto&, auto&) { makeFile(folder + "/added.txt"); },
         with(untouched, {{"Target/added.txt", 'f'}})},
        {"a file removed", [](const std::string& folder, auto&, auto&) { fs::remove(folder + "/t1.txt"); },
         with(untouched, {{"Target/t1.txt", '-'}})},
        {"a hidden file added", [](const std::string& folder, auto&, auto&) { makeFile(folder + "/.hidden"); },
         untouched},
        {"its subfolder swapped for a link", [](const std::string& folder, const std::string& outside, auto&) {
             fs::remove_all(folder + "/Inner");
             ASSERT_EQ(symlink(outside.c_str(), (folder + "/Inner").c_str()), 0);
         }, with(untouched, {{"Target/Inner", 'l'}, {"Target/Inner/i.txt", '-'}})},
    };
    for (const ChangeCase& testCase : cases) {
        TemporaryDirectory outside;
        makeFile(outside / "x.txt");
        TemporaryDirectory root;
        makeFile(root / "Target/t1.txt");
        makeFile(root / "Target/Inner/i.txt");
        makeFile(root / "Other/o.txt");

        const WalkLookAhead bounds;
        DirectoryWalker walker(root.path(), bounds);
        // Every folder is listed before the walk meets any.
        EXPECT_EQ(settledLookAhead(walker, bounds, 3).folders, 3u) << testCase.name;
        std::map<std::string, char> walked;
        while (const WalkItem* item = walker.next()) {
            walked[item->relativePath] = kindLetter(item->kind);
            if (item->relativePath == "Target") {
                testCase.change(item->path, outside.path(), walker);
            }
        }
        EXPECT_EQ(walked, testCase.expected) << testCase.name;
    }
}

// Trees whose folders the look-ahead could list far beyond its bounds.
struct BoundsCase {
    const char* name;
    std::function<void(const std::string& root)> make;
    size_t folders;          // below the root
    size_t entriesPerFolder; // at most
    WalkLookAhead bounds;
};

TEST(DirectoryWalker, TheLookAheadStaysWithinItsBoundsInDeepTreesAndWideFolders)
{
    const std::vector<BoundsCase> cases = {
        {"a deep tree", [](const std::string& root) {
             std::string folder = root;
             for (int depth = 0; depth < 60; ++depth) {
                 folder += "/d";
                 ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
                 touch(folder + "/file.txt");
             }
         }, 60, 2, {4, 8, 1000}},
        {"a wide folder of folders", [](const std::string& root) {
             for (int i = 0; i < 200; ++i) {
                 const std::string folder = root + "/Wide/f" + std::to_string(i);
                 ASSERT_TRUE(Files::createDirectories(folder));
                 touch(folder + "/file.txt");
             }
         }, 201, 200, {4, 8, 100000}},
        {"a wide folder of full folders", [](const std::string& root) {
             for (int i = 0; i < 100; ++i) {
                 const std::string folder = root + "/Wide/f" + std::to_string(i);
                 ASSERT_TRUE(Files::createDirectories(folder));
                 for (int j = 0; j < 5; ++j) {
                     touch(folder + "/clip" + std::to_string(j));
                 }
             }
         }, 101, 100, {4, 1000, 100}},
    };
    for (const BoundsCase& testCase : cases) {
        TemporaryDirectory root;
        testCase.make(root.path());
        const size_t descriptorsBefore = openDescriptors();
        DirectoryWalker walker(root.path(), testCase.bounds);
        // Listings already under way when the bounds were reached may each add a folder.
        const size_t mostEntries = testCase.bounds.entries + testCase.bounds.helpers * testCase.entriesPerFolder;
        const auto settled = settledLookAhead(walker, testCase.bounds, testCase.folders);
        EXPECT_TRUE(settled.folders == testCase.bounds.folders || settled.entries >= testCase.bounds.entries)
            << testCase.name << ": the look-ahead did not fill up";
        EXPECT_LE(settled.folders, testCase.bounds.folders) << testCase.name;
        EXPECT_LE(settled.entries, mostEntries) << testCase.name;

        size_t walked = 0;
        while (const WalkItem* item = walker.next()) {
            ++walked;
            const auto size = walker.lookAheadSize();
            ASSERT_LE(size.folders, testCase.bounds.folders) << testCase.name << " at " << item->relativePath;
            ASSERT_LE(size.entries, mostEntries) << testCase.name << " at " << item->relativePath;
            // One descriptor per folder the walk is in, one per folder ahead, one per
            // dropped listing still under way.
            const size_t depth = static_cast<size_t>(std::count(item->relativePath.begin(), item->relativePath.end(), '/'));
            ASSERT_LE(openDescriptors(), descriptorsBefore + depth + 2 + testCase.bounds.folders + testCase.bounds.helpers)
                << testCase.name << " at " << item->relativePath;
        }
        std::vector<std::string> expected;
        referenceWalk(root.path(), "", expected);
        EXPECT_EQ(walked, expected.size()) << testCase.name;
    }
}

} // namespace
