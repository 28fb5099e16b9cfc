/*
 * Runs a folder handle against real trees built in temporary directories. The first test checks
 * that the full listing and the lookup by name agree on the type of each entry. The second plants
 * links to an outside folder inside a tree, changes and removes entries by name through the
 * handle, then checks that the outside modes and a file there are as they were. Setup steps use
 * ASSERT, so a tree that could not be built ends the test early.
 */
#include "Platform/FileTree.h"
#include "Platform/Files.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileTree::EntryType;

// Uses lstat, so a link would report its own mode. The mask drops the file type bits: 0100600
// becomes 0600.
mode_t modeOf(const std::string& path)
{
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST(FileTree, ListsEntriesWithTheirOwnTypes)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "file", "x"));
    ASSERT_TRUE(Files::createDirectories(folder / "sub"));
    // The target is relative to the link's own folder, so this one leads to a real directory and
    // would be listed as such if links were followed.
    ASSERT_EQ(symlink("sub", (folder / "folderLink").c_str()), 0);
    ASSERT_EQ(symlink("missing", (folder / "dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((folder / "pipe").c_str(), 0600), 0);

    std::error_code error;
    const auto tree = FileTree::Folder::open(folder.path(), error);
    ASSERT_FALSE(error) << error.message();
    std::map<std::string, std::optional<EntryType>> types;
    // Collecting into a map makes the comparison independent of the order in which the file system
    // lists names.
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

TEST(FileTree, NeverWorksThroughALink)
{
    TemporaryDirectory base;
    ASSERT_TRUE(Files::createDirectories(base / "outside/private"));
    ASSERT_TRUE(Files::atomicReplace(base / "outside/secret", "s", 0600));
    ASSERT_TRUE(Files::atomicReplace(base / "outside/private/notes", "n"));
    // The outside modes, 0600 and 0700, differ from the 0644 and 0755 requested through the links
    // below, so a followed link would show in the final checks.
    ASSERT_EQ(chmod((base / "outside/private").c_str(), 0700), 0);
    ASSERT_TRUE(Files::createDirectories(base / "tree/a/b"));
    ASSERT_TRUE(Files::atomicReplace(base / "tree/a/b/file", "f"));
    // The first two links are addressed by name; the two under tree/a are met only while that
    // folder is removed recursively.
    for (const auto& [link, target] : std::initializer_list<std::pair<std::string, std::string>>{
             {"tree/secret", base / "outside/secret"}, {"tree/private", base / "outside/private"},
             {"tree/a/private", base / "outside/private"}, {"tree/a/b/secret", base / "outside/secret"}}) {
        ASSERT_EQ(symlink(target.c_str(), (base / link).c_str()), 0) << link;
    }

    std::error_code error;
    const auto tree = FileTree::Folder::open(base / "tree", error);
    ASSERT_FALSE(error);
    // A true result is an error here: changing a link must be refused, not passed on to its
    // target.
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

    // A real folder does accept the change, so the refusals above come from the links and names.
    EXPECT_FALSE(tree.setMode("a", 0700));
    EXPECT_EQ(modeOf(base / "tree/a"), 0700u);
    EXPECT_FALSE(tree.remove("a"));
    // Removing a link succeeds, but takes away only the link itself.
    EXPECT_FALSE(tree.remove("private"));
    EXPECT_FALSE(tree.remove("secret"));
    EXPECT_EQ(tree.remove("a"), std::errc::no_such_file_or_directory);
    EXPECT_TRUE(tree.entries(error).empty());

    EXPECT_EQ(modeOf(base / "outside/secret"), 0600u);
    EXPECT_EQ(modeOf(base / "outside/private"), 0700u);
    EXPECT_TRUE(Files::itemExists(base / "outside/private/notes"));
}

} // namespace
