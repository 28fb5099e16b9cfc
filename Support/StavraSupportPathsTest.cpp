/*
 * Checks which folders the support paths choose and create, against real folders under a temporary
 * home. A table of starting layouts covers the choice of root and catalog folder, each row in a
 * home of its own. The fixture tests share a simpler setup, an empty ~/.local/share, and check the
 * XDG override, ensureFile() and the named items. Every test points HOME at its temporary folder
 * before the first call, since the paths are worked out from the environment each time.
 */
#include "Support/StavraSupportPaths.h"

#include "Platform/Files/Files.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

class StavraSupportPathsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With XDG_DATA_HOME out of the way, homeSupport() falls back to .local/share under the
        // temporary HOME, the same folder as `support`.
        env.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt);
        Files::createDirectories(support);
    }

    TemporaryDirectory home;
    ScopedEnvironment env;
    // Built from `home`, so it must stay declared after it: members are initialised in order of
    // declaration.
    std::string support = home / ".local/share";
};

// One starting layout and what the two calls must make of it. `folders` and `files` are made
// beforehand; `absent` is checked after both calls, so it catches folders the calls created
// needlessly.
struct FolderChoice {
    const char* name;
    std::vector<std::string> folders; // relative to home
    std::vector<std::string> files;   // relative to home
    std::string root;                 // expected, relative to home
    std::string catalog;              // expected, relative to home
    std::vector<std::string> absent;  // must not exist afterwards
};

// A plain TEST under a suite name other than the fixture's, because GoogleTest does not allow TEST
// and TEST_F in one suite.
TEST(StavraSupportPaths, FolderChoice)
{
    const std::vector<FolderChoice> cases = {
        {"none", {}, {}, ".local/share/STAVRA", ".local/share/STAVRA/file-catalog", {}},
        {"STAVRA", {".local/share/STAVRA"}, {}, ".local/share/STAVRA", ".local/share/STAVRA/file-catalog", {}},
        {"stavra", {".local/share/stavra"}, {}, ".local/share/stavra", ".local/share/stavra/file-catalog",
         {".local/share/STAVRA"}},
        {"Stavra before Orvo", {".local/share/Stavra", ".local/share/Orvo"}, {}, ".local/share/Stavra",
         ".local/share/Stavra/file-catalog", {".local/share/STAVRA", ".local/share/Orvo/file-catalog"}},
        {"Orvo", {".local/share/Orvo"}, {}, ".local/share/Orvo", ".local/share/Orvo/file-catalog",
         {".local/share/STAVRA"}},
        {"legacy only", {".stavra-catalog"}, {}, ".local/share/STAVRA", ".stavra-catalog",
         {".local/share/STAVRA/file-catalog"}},
        {"file-catalog beats legacy", {".local/share/Orvo/file-catalog", ".stavra-catalog"}, {},
         ".local/share/Orvo", ".local/share/Orvo/file-catalog", {}},
        // Any item counts, so a plain file named STAVRA is the root; no catalog folder
        // can be made inside it and the failure is ignored.
        {"plain file STAVRA", {".local/share"}, {".local/share/STAVRA"}, ".local/share/STAVRA",
         ".local/share/STAVRA/file-catalog", {".local/share/STAVRA/file-catalog"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each row, so that a STAVRA folder created by one row cannot decide the
        // next.
        TemporaryDirectory home;
        ScopedEnvironment env;
        env.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt);
        for (const auto& f : c.folders) ASSERT_TRUE(Files::createDirectories(home / f));
        for (const auto& f : c.files) std::ofstream(home / f) << "x";

        // The first call may create the root and the second finds it again. In "legacy only" the
        // root is a new STAVRA while the catalog stays in .stavra-catalog, so the two need not be
        // nested.
        EXPECT_EQ(StavraSupportPaths::primaryRoot(), home / c.root);
        EXPECT_EQ(StavraSupportPaths::fileCatalogDir(), home / c.catalog);
        for (const auto& a : c.absent) {
            EXPECT_FALSE(Files::itemExists(home / a)) << a;
        }
    }
}

TEST_F(StavraSupportPathsTest, HonoursXdgDataHome)
{
    TemporaryDirectory data;
    env.set("XDG_DATA_HOME", data.path());
    EXPECT_EQ(StavraSupportPaths::homeSupport(), data.path());
    // The root must be made in the override folder, although the fixture's .local/share exists as
    // well.
    EXPECT_EQ(StavraSupportPaths::primaryRoot(), data / "STAVRA");
    EXPECT_TRUE(Files::isDirectory(data / "STAVRA"));
}

TEST_F(StavraSupportPathsTest, EnsureFileWritesOnlyWhenMissing)
{
    // Neither a nor b exists yet, so this also checks that missing parent folders are made.
    const std::string array = support + "/a/b/list.json";
    StavraSupportPaths::ensureFile(array);
    std::string contents;
    ASSERT_TRUE(Files::readAll(array, contents));
    EXPECT_EQ(contents, "[]\n");

    const std::string object = support + "/object.json";
    StavraSupportPaths::ensureFile(object, false);
    ASSERT_TRUE(Files::readAll(object, contents));
    EXPECT_EQ(contents, "{}\n");

    // A file of zero bytes still counts as existing: ensureFile() must go by presence, not by
    // content.
    const std::string empty = support + "/empty.json";
    std::ofstream{empty};
    StavraSupportPaths::ensureFile(empty);
    ASSERT_TRUE(Files::readAll(empty, contents));
    EXPECT_EQ(contents, "");
}

TEST_F(StavraSupportPathsTest, NamedItemsAndWhichAreCreated)
{
    const std::string root = StavraSupportPaths::primaryRoot();
    EXPECT_EQ(StavraSupportPaths::fileMovesURL(), root + "/file-moves.jsonl");
    EXPECT_EQ(StavraSupportPaths::transferHistoryURL(), root + "/transfer-history.json");
    EXPECT_EQ(StavraSupportPaths::smartImportSessionsDir(), root + "/smart-import-sessions");
    // Checked after the call above, which must only name the folder and not make it.
    EXPECT_FALSE(Files::itemExists(root + "/smart-import-sessions"));
    for (const auto& dir : {StavraSupportPaths::lutsDir(), StavraSupportPaths::transferJournalsDir(),
                            StavraSupportPaths::resolvePostgresDir()}) {
        EXPECT_TRUE(Files::isDirectory(dir)) << dir;
    }
    EXPECT_EQ(StavraSupportPaths::resolvePostgresDir(), root + "/resolve-pg13");
}

} // namespace
