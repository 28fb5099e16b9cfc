#include "CatalogCore/FolderFlatten.h"
#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using FolderFlatten::File;
using FolderFlatten::Result;

constexpr time_t stampSeconds = 1741262400;
const Date stamp{std::chrono::seconds{stampSeconds}};

void setStamp(const std::string& path)
{
    const timespec times[2] = {{stampSeconds, 0}, {stampSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Creates each file (holding its own name) with its folders, all stamped with one time.
void makeFiles(const TemporaryDirectory& base, std::initializer_list<std::string> files)
{
    for (const auto& file : files) {
        ASSERT_TRUE(Files::createDirectories(fs::path(base / file).parent_path()));
        ASSERT_TRUE(Files::atomicReplace(base / file, file));
        setStamp(base / file);
    }
}

File plainFile(const TemporaryDirectory& root, const std::string& folder, const std::string& name)
{
    const std::string relative = folder.empty() ? name : folder + "/" + name;
    return {root / relative, name, folder, relative.size(), stamp, false};
}

TEST(FolderFlatten, ListsFilesAndPackagesSortedByFolderThenName)
{
    TemporaryDirectory outside;
    makeFiles(outside, {"secret.mov"});
    TemporaryDirectory root;
    makeFiles(root, {
        "a10.mov", "a2.mov", "A1.mov", "Day 10/b.mov", "Day 2/a.mov",
        "A/x1", "a/x2", "A/x3", "A/B/c.wav", "b/y1", "B/y2",
        "A001.braw", "clip.RDC/A001_001.R3D", ".hidden.mov", ".git/config", "$RECYCLE.BIN/gone.mov",
        "System Volume Information/IndexerVolumeGuid", "Trash/.Trashes/old.mov",
    });
    setStamp(root / "clip.RDC");
    ASSERT_EQ(symlink((outside / "secret.mov").c_str(), (root / "link.mov").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (root / "linked.braw").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), (root / "Linked folder").c_str()), 0);
    ASSERT_EQ(mkfifo((root / "pipe.mov").c_str(), 0600), 0);

    File package{root / "clip.RDC", "clip.RDC", "", std::nullopt, stamp, true};
    File braw = plainFile(root, "", "A001.braw");
    braw.isPackage = true;
    // Folders differing only in case ("A" and "a", made in either order) keep their
    // files together.
    const Result expected{{
        braw, plainFile(root, "", "A1.mov"), plainFile(root, "", "a10.mov"), plainFile(root, "", "a2.mov"), package,
        plainFile(root, "A", "x1"), plainFile(root, "A", "x3"), plainFile(root, "a", "x2"),
        plainFile(root, "A/B", "c.wav"), plainFile(root, "B", "y2"), plainFile(root, "b", "y1"),
        plainFile(root, "Day 2", "a.mov"), plainFile(root, "Day 10", "b.mov"),
    }, false};
    EXPECT_EQ(FolderFlatten::listFiles(root.path()), expected);
    // The root may be named in any spelling of its path.
    EXPECT_EQ(FolderFlatten::listFiles(root.path() + "/A/..//"), expected);
}

std::string relativePath(const File& file)
{
    return file.relativeFolder.empty() ? file.name : file.relativeFolder + "/" + file.name;
}

TEST(FolderFlatten, StopsAtTheLimitInWalkOrder)
{
    TemporaryDirectory root;
    makeFiles(root, {"c", "b", "a", "z/y"});
    ASSERT_TRUE(Files::createDirectories(root / "e"));
    // The order of a folder's entries is the file system's, so the walk tells which
    // files the limit keeps and whether any item follows the last of them.
    std::vector<std::pair<std::string, bool>> walk; // relative path, is a file
    DirectoryWalker walker(root.path());
    while (const WalkItem* item = walker.next()) walk.emplace_back(item->relativePath, item->kind == ItemKind::regularFile);

    for (size_t limit = 0; limit <= 5; ++limit) {
        // A file is listed before the limit is looked at, so a limit of 0 lists one.
        std::vector<std::string> expected;
        size_t position = 0;
        bool reachedLimit = false;
        for (; position < walk.size() && !reachedLimit; ++position) {
            if (!walk[position].second) continue;
            expected.push_back(walk[position].first);
            reachedLimit = expected.size() >= limit;
        }
        const bool truncated = reachedLimit && position < walk.size();
        // Only a walk that ran to its end is sorted; one that reaches the limit with
        // its last file (limit 4) keeps the walk order.
        if (!reachedLimit) std::sort(expected.begin(), expected.end());

        const Result result = FolderFlatten::listFiles(root.path(), limit);

        std::vector<std::string> listed;
        for (const auto& file : result.files) listed.push_back(relativePath(file));
        EXPECT_EQ(listed, expected) << limit;
        EXPECT_EQ(result.truncated, truncated) << limit;
    }
}

TEST(FolderFlatten, AsksToCancelAtEverySixteenthItem)
{
    struct Case {
        int files;
        bool cancel;
        int questions;
    };
    const Case cases[] = {{15, true, 0}, {16, true, 1}, {40, false, 2}, {40, true, 1}};
    for (const auto& c : cases) {
        TemporaryDirectory root;
        // Folders count as items as well as files.
        ASSERT_TRUE(Files::createDirectories(root / "folder"));
        for (int i = 1; i < c.files; ++i) makeFiles(root, {"folder/" + std::to_string(i)});
        int questions = 0;
        const Result result = FolderFlatten::listFiles(root.path(), FolderFlatten::defaultLimit, [&] {
            ++questions;
            return c.cancel;
        });
        EXPECT_EQ(questions, c.questions) << c.files;
        if (c.questions > 0 && c.cancel) {
            EXPECT_EQ(result, (Result{{}, true})) << c.files;
        } else {
            EXPECT_EQ(result.files.size(), static_cast<size_t>(c.files - 1)) << c.files;
            EXPECT_FALSE(result.truncated);
        }
    }
}

TEST(FolderFlatten, GivesNothingForAnUnreadableRoot)
{
    TemporaryDirectory base;
    makeFiles(base, {"file"});
    EXPECT_EQ(FolderFlatten::listFiles(base / "missing"), Result{});
    EXPECT_EQ(FolderFlatten::listFiles(base / "file"), Result{});
}

TEST(FolderFlatten, NamesTheFolderRelativeToTheRoot)
{
    struct Case {
        const char* root;
        const char* file;
        const char* folder;
    };
    const Case cases[] = {
        {"/r", "/r/a.mov", ""},
        {"/r", "/r/A/B/c.mov", "A/B"},
        {"/r/", "/r/A/c.mov", "A"},
        {"/", "/A/c.mov", "A"},
        {"/r", "/r/./A/../B/c.mov", "B"},
        {"/r", "/r/a\\b/c.mov", "a/b"},
        {"/r", "/other/c.mov", ""},
        {"/r", "/rx/y/c.mov", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderFlatten::relativeFolder(c.root, c.file), c.folder) << c.root << " " << c.file;
    }
}

} // namespace
