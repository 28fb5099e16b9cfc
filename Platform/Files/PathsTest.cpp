/*
 * Checks the path functions in two ways. The text-only ones (standardize, join, parent,
 * lastComponent, isAtOrBelow) run through tables of inputs and expected results, while those that
 * depend on the machine are steered through environment variables or a temporary tree of real
 * folders and links. Where the answer depends on the account or the mounts present, the
 * expectation is worked out from the same system sources. Link resolution is also timed on very
 * long paths.
 */
#include "Platform/Files/Paths.h"

#include "Platform/Files/Files.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(PathsTest, Standardizes)
{
    ScopedEnvironment environment;
    // The trailing slash is deliberate: "~/Music/../Films" expands to
    // "/home/tester//Music/../Films", and the doubled slash has to vanish as an empty component.
    environment.set("HOME", "/home/tester/");
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"/", "/"},
        {"//", "/"},
        {"/a/b", "/a/b"},
        {"a//b/./c/", "a/b/c"},
        {"/a/b/../c", "/a/c"},
        {"/../a", "/a"},
        {"/a/../..", "/"},
        {"a/../b", "a/../b"},
        {"../a", "../a"},
        {"./", "."},
        {"~", "/home/tester"},
        {"~/", "/home/tester"},
        {"~/Music/../Films", "/home/tester/Films"},
        {"~other/x", "~other/x"},
        {"/a/~/b", "/a/~/b"},
    };
    for (const auto& [path, standardized] : cases) {
        EXPECT_EQ(Paths::standardize(path), standardized) << path;
    }
}

TEST(PathsTest, JoinsAndSplits)
{
    struct Case {
        const char* directory;
        const char* name;
        const char* joined;
    };
    // The separator is added only when neither side has one, and one is removed when both do. An
    // empty side yields the other unchanged, so "a" joined with "" gains no slash.
    const Case joins[] = {
        {"a", "b", "a/b"},
        {"/", "b", "/b"},
        {"/a/", "b", "/a/b"},
        {"/a/", "/b", "/a/b"},
        {"/a", "/b", "/a/b"},
        {"", "b", "b"},
        {"a", "", "a"},
    };
    for (const auto& c : joins) {
        EXPECT_EQ(Paths::join(c.directory, c.name), c.joined) << c.directory << " + " << c.name;
    }

    struct Split {
        const char* path;
        const char* parent;
        const char* last;
    };
    // Trailing slashes go before the split, so "/a/b/" splits like "/a/b". The root is its own
    // parent and its own last component, while a bare name has an empty parent.
    const Split splits[] = {
        {"/a/b", "/a", "b"},
        {"/a/b/", "/a", "b"},
        {"/a", "/", "a"},
        {"a/b", "a", "b"},
        {"a", "", "a"},
        {"/", "/", "/"},
        {"", "", ""},
    };
    for (const auto& s : splits) {
        EXPECT_EQ(Paths::parent(s.path), s.parent) << s.path;
        EXPECT_EQ(Paths::lastComponent(s.path), s.last) << s.path;
    }
}

TEST(PathsTest, HomeFallsBackToThePasswordDatabase)
{
    ScopedEnvironment environment;
    environment.set("HOME", "/home/tester");
    EXPECT_EQ(Paths::homeDirectory(), "/home/tester");
    // An empty HOME must act like an unset one, so both go on to the password database.
    environment.set("HOME", "");
    EXPECT_EQ(Paths::homeDirectory(), getpwuid(geteuid())->pw_dir);
    environment.set("HOME", std::nullopt);
    EXPECT_EQ(Paths::homeDirectory(), getpwuid(geteuid())->pw_dir);
}

TEST(PathsTest, UserDirectoriesHonourOnlyAbsoluteXdgValues)
{
    struct Case {
        std::optional<std::string> value;
        const char* data;
        const char* config;
    };
    // Unset, empty and relative values all fall back to the folders under HOME; only the one
    // starting with "/" is taken, and as it stands, with nothing appended.
    const Case cases[] = {
        {std::nullopt, "/home/tester/.local/share", "/home/tester/.config"},
        {"", "/home/tester/.local/share", "/home/tester/.config"},
        {"relative/xdg", "/home/tester/.local/share", "/home/tester/.config"},
        {"/srv/xdg", "/srv/xdg", "/srv/xdg"},
    };
    ScopedEnvironment environment;
    environment.set("HOME", "/home/tester");
    for (const auto& c : cases) {
        environment.set("XDG_DATA_HOME", c.value).set("XDG_CONFIG_HOME", c.value);
        EXPECT_EQ(Paths::userDataDirectory(), c.data) << c.value.value_or("(unset)");
        EXPECT_EQ(Paths::userConfigDirectory(), c.config) << c.value.value_or("(unset)");
    }
}

TEST(PathsTest, VolumesRoot)
{
    ScopedEnvironment environment;
    environment.set("ORVO_VOLUMES_ROOT", "/srv/volumes");
    EXPECT_EQ(Paths::volumesRoot(), "/srv/volumes");
    EXPECT_EQ(Paths::volumesRootChoice().reason, "$ORVO_VOLUMES_ROOT is set");

    // Empty counts as unset here, which opens the way to the /run/media and /media choices.
    environment.set("ORVO_VOLUMES_ROOT", "");
    const std::string user = getpwuid(geteuid())->pw_name;
    struct stat status;
    // Looks at the real machine, so the test holds whether or not this user has a folder under
    // /run/media.
    const bool runMedia = stat(("/run/media/" + user).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    EXPECT_EQ(Paths::volumesRoot(), (runMedia ? "/run/media/" : "/media/") + user);
    EXPECT_EQ(Paths::volumesRootChoice().reason,
              runMedia ? "/run/media/" + user + " exists"
                       : "$ORVO_VOLUMES_ROOT is unset and /run/media/" + user + " does not exist");
}

TEST(PathsTest, ResolveLinksFollowsEveryLinkIncludingDanglingOnes)
{
    TemporaryDirectory tree;
    // Expected results are compared as root plus a suffix, so root must hold no link itself or
    // every case below would differ in its prefix.
    const std::string root = Paths::resolveLinks(tree.path()); // /tmp itself may be a link
    ASSERT_TRUE(Files::createDirectories(root + "/vol/real/sub"));
    ASSERT_TRUE(Files::createDirectories(root + "/outside"));
    // Targets need not exist when a link is made, which allows the dangling, looping and
    // missing-folder ones. The loop names itself, so it is followed 40 times and then left in the
    // result as it is.
    const std::vector<std::pair<std::string, std::string>> links = {
        {"vol/abs", root + "/outside"},       // absolute, leaves the volume
        {"vol/rel", "real/sub"},              // relative, stays
        {"vol/up", "../outside"},             // relative with ..
        {"vol/dangling", root + "/outside/new-name"},
        {"vol/chain", "abs"},                 // a link to a link
        {"vol/loop", "loop"},
        {"vol/back", "missing/../abs"},       // through a missing folder to a link
    };
    for (const auto& [link, target] : links) {
        ASSERT_EQ(symlink(target.c_str(), (root + "/" + link).c_str()), 0) << link;
    }
    // In the last case "rel" leads to /vol/real/sub, the two ".." climb to /vol/real and then
    // /vol, and "rel" leads to /vol/real/sub again. Dropping "rel/.." as text first would end
    // outside vol, at /rel.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/vol/real/sub", "/vol/real/sub"},
        {"/vol/real/missing/deeper", "/vol/real/missing/deeper"},
        {"/vol/abs", "/outside"},
        {"/vol/abs/x.mov", "/outside/x.mov"},
        {"/vol/rel", "/vol/real/sub"},
        {"/vol/up/file", "/outside/file"},
        {"/vol/dangling", "/outside/new-name"},
        {"/vol/dangling/child", "/outside/new-name/child"},
        {"/vol/chain/y", "/outside/y"},
        {"/vol/loop", "/vol/loop"},
        {"/vol/back/z", "/outside/z"},
        {"/vol/rel/", "/vol/real/sub"},
        {"/vol/rel/../../rel", "/vol/real/sub"}, // ".." applies to where the link led
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(Paths::resolveLinks(root + path), root + expected) << path;
    }
    EXPECT_EQ(Paths::resolveLinks("/"), "/");
    // A ".." after a missing folder just takes that name off again, and the trailing slash adds no
    // component.
    EXPECT_EQ(Paths::resolveLinks("/no/such/../item/"), "/no/item");
}

// Paths come from outside (a project's media list): a long one takes time in proportion
// to its length. A path of a million components resolves in seconds, even under the
// sanitizers; work that grew with the square of the length would take most of an hour,
// far beyond the generous deadline.
TEST(PathsTest, ResolveLinksTakesTimeInProportionToThePath)
{
    TemporaryDirectory tree;
    const std::string root = Paths::resolveLinks(tree.path());
    ASSERT_TRUE(Files::createDirectories(root + "/real/sub"));
    ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/link").c_str()), 0);

    constexpr size_t count = 1024 * 1024; // components
    std::string deep, deepDots, deepBack;
    for (size_t i = 0; i < count; ++i) {
        deep += "/a";
        deepBack += "/..";
        // Each piece goes down two folders and back up two, so the whole string adds five
        // components per round without moving. One round in four keeps its total near count, at
        // 1.25 times as many.
        if (i % 4 == 0) deepDots += "/a/./b/../..";
    }
    struct Case {
        const char* what;
        std::string path;
        std::string expected;
    };
    // The second case enters real through the link, stays below "missing" throughout deepDots, and
    // leaves it by the final "..", after which real folders must be looked up again to reach sub.
    // In the last, a million ".." at the root change nothing before the real path begins.
    const Case cases[] = {
        {"deep below a missing folder", "/no-such-folder" + deep, "/no-such-folder" + deep},
        {"missing folders left again", root + "/link/missing" + deepDots + "/../sub", root + "/real/sub"},
        {"down and all the way back", root + "/link" + deep + deepBack + "/sub", root + "/real/sub"},
        {"above the root", deepBack + root + "/link/sub", root + "/real/sub"},
    };
    for (const Case& c : cases) {
        // The path is copied into the lambda, so the work does not refer to the loop's case.
        const auto resolved = answerWithin([path = c.path] { return Paths::resolveLinks(path); }, std::chrono::minutes(2));
        EXPECT_EQ(resolved, c.expected) << c.what << (resolved ? "" : ": still resolving after two minutes");
    }
}

TEST(PathsTest, IsAtOrBelow)
{
    // "/V/AB" begins with the text "/V/A", but the next character is no slash, so it lies outside.
    // "/x" is shorter than "/x/" and is not held by it.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/V/A", "/V/A", true},    {"/V/A/x", "/V/A", true}, {"/V/AB", "/V/A", false}, {"/V", "/V/A", false},
        {"/anything", "/", true},  {"/", "/", true},         {"/x/y", "/x/", true},    {"/x", "/x/", false},
    };
    for (const auto& [path, folder, expected] : cases) {
        EXPECT_EQ(Paths::isAtOrBelow(path, folder), expected) << path << " in " << folder;
    }
}

} // namespace
