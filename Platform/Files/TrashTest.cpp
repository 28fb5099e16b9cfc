/*
 * Each test builds a throwaway home folder, redirects HOME and XDG_DATA_HOME to it, moves entries
 * with Trash::moveToTrash and then inspects the trash folder on disk. An item's bytes are checked
 * under files/, its recorded origin under info/. Together the tests cover the home Trash, a folder
 * whose path changes after it was opened, and a separate file system with its own trash. The
 * environment has to be set before the first move, because it decides where the home Trash lies.
 */
#include "Platform/Files/Trash.h"

#include "Platform/Files/Files.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// A failed open is reported with EXPECT, since ASSERT cannot be used in a function that returns a
// value; the caller then goes on with whatever open returned.
FileTree::Folder openFolder(const std::string& path)
{
    std::error_code error;
    auto folder = FileTree::Folder::open(path, error);
    EXPECT_FALSE(error) << path;
    return folder;
}

std::string contents(const std::string& path)
{
    std::string text;
    EXPECT_TRUE(Files::readAll(path, text)) << path;
    return text;
}

// The info file of the freedesktop Trash: the recorded path, then a local deletion date.
void expectInfo(const std::string& infoFile, const std::string& recordedPath)
{
    const std::string text = contents(infoFile);
    // The dot does not match a line end, so the path must fit on one line. The date is checked for
    // its shape only, not against the clock.
    const std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch match;
    // The whole text has to match, so an extra line fails too. ASSERT leaves only this helper,
    // before match[1] is read; the calling test continues.
    ASSERT_TRUE(std::regex_match(text, match, form)) << text;
    EXPECT_EQ(match[1], recordedPath);
}

TEST(Trash, MovesEntriesOfTheHomeFileSystemToTheHomeTrash)
{
    TemporaryDirectory home;
    ScopedEnvironment env;
    env.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt);
    // The spaces here and in "day 1" show the encoding of the recorded path: both must appear as
    // %20 in the info files.
    const std::string media = home / "media card";
    ASSERT_TRUE(Files::createDirectories(media + "/day 1"));
    ASSERT_TRUE(Files::atomicReplace(media + "/clip.mov", "first"));
    ASSERT_TRUE(Files::atomicReplace(media + "/day 1/clip.mov", "second"));
    ASSERT_TRUE(Files::atomicReplace(home / "private.txt", "secret"));
    // The target lies outside the media folder, so a move that followed the link would take
    // private.txt with it.
    ASSERT_EQ(symlink((home / "private.txt").c_str(), (media + "/link").c_str()), 0);

    const auto folder = openFolder(media);
    EXPECT_EQ(Trash::moveToTrash(folder, "clip.mov", media + "/clip.mov"), std::nullopt);
    // This clip.mov comes from a different folder, but files/clip.mov is already taken by the
    // first move, so it has to arrive as clip.2.mov.
    EXPECT_EQ(Trash::moveToTrash(openFolder(media + "/day 1"), "clip.mov", media + "/day 1/clip.mov"), std::nullopt);
    EXPECT_EQ(Trash::moveToTrash(folder, "link", media + "/link"), std::nullopt);

    const std::string trash = home / ".local/share/Trash";
    EXPECT_EQ(contents(trash + "/files/clip.mov"), "first");
    expectInfo(trash + "/info/clip.mov.trashinfo", home.path() + "/media%20card/clip.mov");
    EXPECT_EQ(contents(trash + "/files/clip.2.mov"), "second") << "a second item of the same name gets a name of its own";
    expectInfo(trash + "/info/clip.2.mov.trashinfo", home.path() + "/media%20card/day%201/clip.mov");
    struct stat status;
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat((trash + "/files/link").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "a link goes to the Trash as the link";
    EXPECT_EQ(contents(home / "private.txt"), "secret");
    EXPECT_FALSE(Files::itemExists(media + "/clip.mov"));
}

TEST(Trash, ActsOnTheOpenFolderEvenAfterItsPathChanged)
{
    TemporaryDirectory home;
    ScopedEnvironment env;
    env.set("HOME", home.path()).set("XDG_DATA_HOME", home / "data");
    ASSERT_TRUE(Files::createDirectories(home / "card"));
    ASSERT_TRUE(Files::createDirectories(home / "other"));
    ASSERT_TRUE(Files::atomicReplace(home / "card/clip.mov", "card"));
    ASSERT_TRUE(Files::atomicReplace(home / "other/clip.mov", "other"));
    // Opened before the rename below, so the handle keeps meaning the original folder, whatever
    // its old path leads to later.
    const auto folder = openFolder(home / "card");
    // The path now names another folder; the open one is where the item is taken from.
    ASSERT_EQ(rename((home / "card").c_str(), (home / "moved").c_str()), 0);
    // The old path now leads to a decoy with an entry of the same name. Only the contents, "card"
    // or "other", tell which of the two was moved.
    ASSERT_EQ(symlink((home / "other").c_str(), (home / "card").c_str()), 0);

    EXPECT_EQ(Trash::moveToTrash(folder, "clip.mov", home / "card/clip.mov"), std::nullopt);
    EXPECT_EQ(contents(home / "data/Trash/files/clip.mov"), "card");
    EXPECT_EQ(contents(home / "other/clip.mov"), "other");

    // The first call already took the entry away, so this move must fail, and its description must
    // name the path it was given.
    const auto error = Trash::moveToTrash(folder, "clip.mov", home / "card/clip.mov");
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(home / "card/clip.mov"), std::string::npos) << *error;
    // With clip.mov taken in the Trash, clip.2.mov is the name a second item would get, so that is
    // where a leftover info file would show.
    EXPECT_EQ(Files::itemExists(home / "data/Trash/info/clip.2.mov.trashinfo"), false) << "no info file is left behind";
}

TEST(Trash, UsesTheTrashAtTheTopOfAnotherFileSystem)
{
    // Mounting needs rights that not every machine grants; the test is skipped there instead of
    // failing.
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    TemporaryDirectory base;
    ScopedEnvironment env;
    env.set("HOME", base / "home").set("XDG_DATA_HOME", std::nullopt);
    const std::string volume = base / "volume";
    ASSERT_TRUE(Files::createDirectories(base / "home"));
    ASSERT_TRUE(Files::createDirectories(volume));
    // The tmpfs makes the volume a file system of its own although it sits beside the home folder;
    // without it both items would go to the home Trash.
    ASSERT_EQ(mount("orvo-test", volume.c_str(), "tmpfs", 0, nullptr), 0);
    ASSERT_TRUE(Files::createDirectories(volume + "/clips"));
    ASSERT_TRUE(Files::atomicReplace(volume + "/clips/a.mov", "a"));
    ASSERT_TRUE(Files::atomicReplace(volume + "/clips/b.mov", "b"));
    const auto folder = openFolder(volume + "/clips");
    const std::string uid = std::to_string(geteuid());

    EXPECT_EQ(Trash::moveToTrash(folder, "a.mov", volume + "/clips/a.mov"), std::nullopt);
    EXPECT_EQ(contents(volume + "/.Trash-" + uid + "/files/a.mov"), "a");
    // At the top of a volume the path is recorded relative to that top, "clips/a.mov", unlike the
    // absolute path in the home Trash.
    expectInfo(volume + "/.Trash-" + uid + "/info/a.mov.trashinfo", "clips/a.mov");

    // A shared, sticky .Trash at the top is used first, with a folder per user.
    ASSERT_EQ(mkdir((volume + "/.Trash").c_str(), 01777), 0);
    // The umask takes bits away from the mode given to mkdir, for example 022 leaves 01755, so the
    // full mode is set again.
    ASSERT_EQ(chmod((volume + "/.Trash").c_str(), 01777), 0);
    EXPECT_EQ(Trash::moveToTrash(folder, "b.mov", volume + "/clips/b.mov"), std::nullopt);
    EXPECT_EQ(contents(volume + "/.Trash/" + uid + "/files/b.mov"), "b");
    expectInfo(volume + "/.Trash/" + uid + "/info/b.mov.trashinfo", "clips/b.mov");
    EXPECT_FALSE(Files::itemExists(base / "home/.local/share/Trash/files/b.mov"));
    // The folder is still open here, which would make a plain unmount fail as busy; a detached
    // mount goes away once its last user is done.
    umount2(volume.c_str(), MNT_DETACH);
}

} // namespace
