#include "OrvoDriveHelper/PendingWalks.h"

#include "Platform/Files/Files.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct PendingWalksTest : ::testing::Test {
    PendingWalksTest() { environment.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt); }

    TemporaryDirectory home;
    ScopedEnvironment environment;
};

} // namespace

TEST(PendingWalks, AFolderIsKeptOnceAndNoneInsideAnother)
{
    struct Case {
        const char* what;
        PendingWalks::Folders before;
        std::string added;
        bool grew;
        PendingWalks::Folders after;
    };
    const std::vector<Case> cases = {
        {"a first folder", {}, "Day1/A001", true, {"Day1/A001"}},
        {"the same again", {"Day1/A001"}, "Day1/A001", false, {"Day1/A001"}},
        {"inside a kept one", {"Day1"}, "Day1/A001/Clips", false, {"Day1"}},
        {"around kept ones", {"Day1/A001", "Day1/A002", "Day10", "Day1-b"}, "Day1", true, {"Day1", "Day10", "Day1-b"}},
        {"a sibling with a longer name", {"Day1"}, "Day10", true, {"Day1", "Day10"}},
        {"the whole drive", {"Day1", "Day2"}, "", true, {""}},
        {"anything once the whole drive is kept", {""}, "Day1", false, {""}},
        {"a name the catalog cannot hold", {}, "Day1/bad\\name/A001", true, {"Day1"}},
        {"such a name at the top", {"Day1"}, "..", true, {""}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        PendingWalks::Folders folders = test.before;
        EXPECT_EQ(PendingWalks::add(folders, test.added), test.grew);
        EXPECT_EQ(folders, test.after);
    }

    PendingWalks::Folders many;
    for (size_t i = 0; i < PendingWalks::folderLimit; ++i) {
        PendingWalks::add(many, "Folder " + std::to_string(i));
    }
    EXPECT_EQ(many.size(), PendingWalks::folderLimit);
    PendingWalks::add(many, "One more");
    EXPECT_EQ(many, PendingWalks::Folders{""}) << "past the limit, the whole drive";
}

TEST_F(PendingWalksTest, TheJournalHoldsWhatIsLeftAndGoesWhenNothingIs)
{
    EXPECT_TRUE(PendingWalks::load().empty());
    const PendingWalks::ByDrive walks = {{"0f4a1c2e-3b5d-4e6f", {"Day1", "Média/A001"}}, {"path:/media/u/Card", {""}}};
    ASSERT_TRUE(PendingWalks::save(walks));
    EXPECT_EQ(PendingWalks::load(), walks);

    ASSERT_TRUE(PendingWalks::save({{"0f4a1c2e-3b5d-4e6f", {}}}));
    EXPECT_FALSE(Files::itemExists(PendingWalks::url()));
    EXPECT_TRUE(PendingWalks::save({}));
}

TEST_F(PendingWalksTest, WhatNoWalkCouldHaveLeftIsNotRead)
{
    ASSERT_TRUE(Files::atomicReplace(PendingWalks::url(),
        R"({"drives":{"a":["Day1","../../etc","/etc","Day1/A001",7],"b":"Day1","c":[".."],"d":[""]}})"));
    EXPECT_EQ(PendingWalks::load(), (PendingWalks::ByDrive{{"a", {"Day1"}}, {"d", {""}}}));

    for (const char* text : {"", "[]", "{\"drives\":[]}", "not json"}) {
        ASSERT_TRUE(Files::atomicReplace(PendingWalks::url(), text));
        EXPECT_TRUE(PendingWalks::load().empty()) << text;
    }
}
