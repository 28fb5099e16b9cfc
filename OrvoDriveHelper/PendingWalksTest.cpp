#include "OrvoDriveHelper/PendingWalks.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/JsonFile.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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
    EXPECT_EQ(PendingWalks::load(), PendingWalks::ByDrive{});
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

    // Not what a save writes: there, but not read.
    for (const char* text : {"", "[]", "{}", "{\"drives\":[]}", "not json"}) {
        ASSERT_TRUE(Files::atomicReplace(PendingWalks::url(), text));
        EXPECT_EQ(PendingWalks::load(), std::nullopt) << text;
    }
}

// Whatever the agent has noticed, the journal it writes is one the reader takes, and
// every folder in it is walked: many or long folders stand for the folders above them.
TEST_F(PendingWalksTest, WhatIsSavedIsReadBackCoveringEveryFolder)
{
    // Folders of the length a card copy makes (139 bytes), and deep ones (about 530).
    const auto ordinary = [](int drive, int folder) {
        std::string path = "Projects/2024 Documentary/Day " + std::to_string(10 + drive) + "/Camera A/Card "
            + std::to_string(100 + folder / 10) + "/Clip " + std::to_string(1000 + folder) + " ";
        return path + std::string(139 - path.size(), 'p');
    };
    const auto deep = [](int folder) {
        std::string path = "Archive";
        for (int level = 0; level < 24; ++level) {
            path += "/Level " + std::to_string(10 + level) + " of the tree";
        }
        return path + "/Clip folder " + std::to_string(1000 + folder);
    };
    struct Case {
        std::string what;
        PendingWalks::ByDrive walks;
    };
    std::vector<Case> cases(3);
    cases[0].what = "four drives of 990 folders";
    for (int drive = 0; drive < 4; ++drive) {
        auto& folders = cases[0].walks["0f4a1c2e-3b5d-4e6f-8a9b-0c1d2e3f4a5" + std::to_string(drive)];
        for (int folder = 0; folder < 990; ++folder) {
            folders.insert(ordinary(drive, folder));
        }
    }
    cases[1].what = "one drive of 995 deep folders";
    for (int folder = 0; folder < 995; ++folder) {
        cases[1].walks["path:/media/u/Archive"].insert(deep(folder));
    }
    cases[2].what = "many drives with long ids, a deep folder each";
    for (int drive = 0; drive < 400; ++drive) {
        cases[2].walks["path:/media/u/" + std::string(1000, 'd') + std::to_string(drive)].insert(deep(drive));
    }
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        ASSERT_TRUE(PendingWalks::save(test.walks));
        std::string text;
        ASSERT_TRUE(Files::readAll(PendingWalks::url(), text));
        EXPECT_LE(text.size(), JsonFile::largestStateFile);
        const auto loaded = PendingWalks::load();
        ASSERT_TRUE(loaded.has_value());
        size_t uncovered = 0;
        for (const auto& [driveId, folders] : test.walks) {
            const PendingWalks::Folders kept = loaded->contains(driveId) ? loaded->at(driveId) : PendingWalks::Folders{};
            for (const auto& folder : folders) {
                uncovered += std::none_of(kept.begin(), kept.end(), [&](const std::string& above) {
                    return above.empty() || folder == above || folder.starts_with(above + "/");
                });
            }
        }
        EXPECT_EQ(uncovered, 0u);
    }

    // Not even whole drives fit: refused, and the journal there stands.
    PendingWalks::ByDrive tooMany;
    for (int drive = 0; drive < 600; ++drive) {
        tooMany["path:/media/u/" + std::string(1000, 'd') + std::to_string(drive)] = {""};
    }
    const auto before = PendingWalks::load();
    EXPECT_FALSE(PendingWalks::save(tooMany));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(PendingWalks::load(), before);
}
