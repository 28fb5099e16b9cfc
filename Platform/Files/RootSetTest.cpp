#include "Platform/Files/RootSet.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using LastLink = RootSet::LastLink;

class RootSetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = Paths::resolveLinks(tree.path());
        for (const char* folder : {"roots/A/clips", "roots/B", "extra/inner", "outside"}) {
            ASSERT_TRUE(Files::createDirectories(base + "/" + folder));
        }
        ASSERT_TRUE(Files::atomicReplace(base + "/roots/A/clips/x.mov", "x"));
    }

    void link(const std::string& target, const std::string& at)
    {
        ASSERT_EQ(symlink(target.c_str(), (base + "/" + at).c_str()), 0) << at;
    }

    // The item's path, or the error's name when it is refused.
    std::string located(const RootSet& roots, const std::string& path, LastLink last = LastLink::follow)
    {
        std::error_code error;
        const auto item = roots.locate(path, last, error);
        return item ? item->path() : "refused: " + std::make_error_condition(std::errc(error.value())).message();
    }

    TemporaryDirectory tree;
    std::string base;
};

TEST_F(RootSetTest, FollowsLinksOnlyWhileTheyStayInARoot)
{
    link(base + "/roots/B", "roots/A/absolute-in");
    link("../B", "roots/A/relative-in");
    link(base + "/outside", "roots/A/out");
    link("clips/x.mov", "roots/A/file-link");
    link("../../outside", "roots/A/climb-out");
    link(base + "/roots/A/clips", "outside/back-in");
    link("../../B/x", "roots/A/clips/up-and-over");
    const RootSet roots({base + "/roots", base + "/extra"});
    ASSERT_EQ(roots.resolvedPaths(), (std::vector<std::string>{base + "/roots", base + "/extra"}));
    const std::string out = "refused: " + std::make_error_condition(std::errc::cross_device_link).message();

    const std::vector<std::pair<std::string, std::string>> cases = {
        {base + "/roots/A/clips/x.mov", base + "/roots/A/clips/x.mov"},
        {base + "/roots/A/absolute-in/new/deeper", base + "/roots/B/new/deeper"},
        {base + "/roots/A/relative-in", base + "/roots/B"},
        {base + "/roots/A/file-link", base + "/roots/A/clips/x.mov"},
        {base + "/roots/A/clips/up-and-over", base + "/roots/B/x"},
        {base + "/outside/back-in/x.mov", base + "/roots/A/clips/x.mov"},
        {base + "/roots/A/out", out},
        {base + "/roots/A/out/secret", out},
        {base + "/roots/A/climb-out", out},
        {base + "/outside", out},
        {base + "/roots", base + "/roots"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(located(roots, path), expected) << path;
    }

    // Kept at the end, a link is the item itself, found in its own folder.
    std::error_code error;
    const auto kept = roots.locate(base + "/roots/A/out", LastLink::keep, error);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->folderPath, base + "/roots/A");
    EXPECT_EQ(kept->rest, std::vector<std::string>{"out"});
    EXPECT_FALSE(kept->isRoot);

    const auto root = roots.locate(base + "/extra", LastLink::keep, error);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->isRoot);
    const auto missing = roots.locate(base + "/roots/A/new/deep", LastLink::follow, error);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->folderPath, base + "/roots/A");
    EXPECT_EQ(missing->rest, (std::vector<std::string>{"new", "deep"}));
    EXPECT_FALSE(missing->hasParent());
}

TEST_F(RootSetTest, ARootWithATrailingSlashAdmitsOnlyWhatLiesBelowIt)
{
    const RootSet roots({base + "/extra/"});
    EXPECT_EQ(located(roots, base + "/extra/inner"), base + "/extra/inner");
    EXPECT_EQ(located(roots, base + "/extra"),
              "refused: " + std::make_error_condition(std::errc::cross_device_link).message());
}

TEST_F(RootSetTest, RefusesLinkLoopsAndOverlongPaths)
{
    link("loop-b", "roots/A/loop-a");
    link("loop-a", "roots/A/loop-b");
    const RootSet roots({base + "/roots"});
    std::error_code error;
    EXPECT_FALSE(roots.locate(base + "/roots/A/loop-a/x", LastLink::follow, error));
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);

    // Refused at once, whatever the path holds.
    std::string deep = base + "/roots";
    while (deep.size() < 800000) deep += "/a";
    EXPECT_FALSE(roots.locate(deep, LastLink::follow, error));
    EXPECT_EQ(error, std::errc::filename_too_long);
}

} // namespace
