#include "OrvoDriveHelper/LandedFileWalk.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogWrites.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/LandedEvents.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "Support/StavraSupportPaths.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/mount.h>

namespace fs = std::filesystem;

namespace {

class LandedFileWalkTest : public ::testing::Test {
protected:
    LandedFileWalkTest()
    {
        environment.set("HOME", home.path()).set("XDG_DATA_HOME", std::nullopt);
        catalog = std::make_unique<CatalogDatabase>(StavraSupportPaths::fileCatalogDir());
        CatalogWrites::upsertDrive(*catalog, driveId, std::nullopt, std::nullopt, "Drive", drive, std::nullopt,
            std::nullopt, std::nullopt, true);
    }

    LandedFileWalk::Outcome walk(std::vector<std::string> dirs, bool full = false, std::set<std::string> arrivedBefore = {})
    {
        LandedFileWalk::Context context{.catalog = *catalog, .root = drive, .driveId = driveId, .volumeName = "Drive",
            .notify = [this](const std::string& title, const std::string& body) { notified.push_back(title + " | " + body); },
            .shouldStop = {}, .arrivedBefore = std::move(arrivedBefore)};
        return LandedFileWalk::walk(context, {.dirs = std::move(dirs), .fullVolume = full});
    }
    void write(const std::string& relative, const std::string& bytes)
    {
        fs::create_directories(fs::path(drive + "/" + relative).parent_path());
        std::ofstream(drive + "/" + relative) << bytes;
    }
    std::string rows() const
    {
        return Subprocess::run({"sqlite3", "-cmd", ".timeout 10000", catalog->path()},
            "SELECT relative_path FROM files ORDER BY 1; SELECT '--'; SELECT relative_path FROM files_fts ORDER BY 1;")
            .out;
    }
    std::vector<std::string> journal() const
    {
        std::string text;
        Files::readAll(LandedEvents::journalURL(), text);
        std::istringstream lines(text);
        std::vector<std::string> rels;
        for (std::string line; std::getline(lines, line);) {
            rels.push_back(nlohmann::json::parse(line).value("rel", ""));
        }
        std::sort(rels.begin(), rels.end()); // a folder lists in no set order
        return rels;
    }

    TemporaryDirectory home;
    ScopedEnvironment environment;
    const std::string drive = home / "Volumes/Drive";
    const std::string driveId = "path:" + drive;
    std::unique_ptr<CatalogDatabase> catalog;
    std::vector<std::string> notified;
};

} // namespace

TEST_F(LandedFileWalkTest, RecordsArrivalsOnlyAndRemovesWhatIsGone)
{
    write("Clips/a.mov", "a");
    write("Clips/b.mov", "b");
    fs::create_directory_symlink(drive + "/Clips", drive + "/Shortcut");
    auto outcome = walk({}, true);
    EXPECT_EQ(outcome.arrivals, 2);
    EXPECT_EQ(journal(), (std::vector<std::string>{"Clips/a.mov", "Clips/b.mov"})) << "links are recorded, never journaled";
    EXPECT_EQ(rows(), "Clips\nClips/a.mov\nClips/b.mov\nShortcut\n--\nClips\nClips/a.mov\nClips/b.mov\nShortcut\n");

    // Walked again with nothing new: rows refreshed, nothing arrives.
    outcome = walk({drive + "/Clips"});
    EXPECT_EQ(outcome.arrivals, 0);
    EXPECT_EQ(journal().size(), 2u);

    // One clip grows, one is renamed, one lands with a name no catalog path may hold.
    write("Clips/a.mov", "a longer a");
    fs::rename(drive + "/Clips/b.mov", drive + "/Clips/c.mov");
    write("Clips/x\\..\\..\\etc\\passwd", "no");
    write("Clips/bad\xff.mov", "no");
    outcome = walk({drive + "/Clips"});
    EXPECT_EQ(outcome.arrivals, 1);
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_EQ(journal(), (std::vector<std::string>{"Clips/a.mov", "Clips/a.mov", "Clips/b.mov"}));
    EXPECT_EQ(rows(), "Clips\nClips/a.mov\nClips/c.mov\nShortcut\n--\nClips\nClips/a.mov\nClips/c.mov\nShortcut\n");

    // A folder removed: its rows go with the walk of its parent.
    fs::remove_all(drive + "/Clips");
    walk({drive});
    EXPECT_EQ(rows(), "Shortcut\n--\nShortcut\n");
}

TEST_F(LandedFileWalkTest, WhatMovesOnTheDriveIsNoArrival)
{
    struct Case {
        const char* what;
        std::vector<std::string> before;          // files there and cataloged first
        std::function<void()> change;
        std::vector<std::string> changedFolders;  // as the watcher reports them
        std::vector<std::string> arrived;         // journaled
        std::vector<std::string> cataloged;       // rows there afterwards
    };
    const auto move = [&](const std::string& from, const std::string& to) {
        fs::create_directories(fs::path(drive + "/" + to).parent_path());
        fs::rename(drive + "/" + from, drive + "/" + to);
    };
    const std::vector<Case> cases = {
        {"a file renamed", {"R/a.mov"}, [&] { move("R/a.mov", "R/b.mov"); }, {"R"}, {}, {"R/b.mov"}},
        {"a folder renamed", {"F/Clips/1.mov", "F/Clips/2.mov", "F/Clips/3.mov"}, [&] { move("F/Clips", "F/Day1"); },
            {"F"}, {}, {"F/Day1/1.mov", "F/Day1/2.mov", "F/Day1/3.mov"}},
        {"a folder moved into another", {"M/Clips/1.mov", "M/Archive/old.mov"},
            [&] { move("M/Clips", "M/Archive/Clips"); }, {"M", "M/Archive"}, {}, {"M/Archive/Clips/1.mov"}},
        {"a file moved between folders walked apart", {"T/A/x.mov", "T/B/y.mov"}, [&] { move("T/A/x.mov", "T/B/x.mov"); },
            {"T/A", "T/B"}, {}, {"T/B/x.mov"}},
        {"a rename beside a new file", {"N/a.mov"},
            [&] {
                move("N/a.mov", "N/b.mov");
                write("N/c.mov", "another size");
            },
            {"N"}, {"N/c.mov"}, {"N/b.mov", "N/c.mov"}},
        {"a copy that keeps the time", {"C/a.mov"},
            [&] {
                fs::copy_file(drive + "/C/a.mov", drive + "/C/copy.mov");
                fs::last_write_time(drive + "/C/copy.mov", fs::last_write_time(drive + "/C/a.mov"));
            },
            {"C"}, {"C/copy.mov"}, {"C/a.mov", "C/copy.mov"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        for (const auto& file : test.before) {
            write(file, "frames of " + file);
        }
        walk({}, true);
        std::vector<std::string> journaled = journal();
        test.change();
        std::vector<std::string> folders;
        for (const auto& folder : test.changedFolders) {
            folders.push_back(drive + "/" + folder);
        }
        const auto outcome = walk(folders);
        EXPECT_EQ(outcome.arrivals, static_cast<int64_t>(test.arrived.size()));
        journaled.insert(journaled.end(), test.arrived.begin(), test.arrived.end());
        std::sort(journaled.begin(), journaled.end());
        EXPECT_EQ(journal(), journaled);
        const std::string cataloged = "\n" + rows();
        const auto isCataloged = [&](const std::string& file) { return cataloged.find("\n" + file + "\n") != std::string::npos; };
        for (const auto& file : test.cataloged) {
            EXPECT_TRUE(isCataloged(file)) << file;
        }
        for (const auto& file : test.before) {
            EXPECT_EQ(isCataloged(file), fs::exists(drive + "/" + file)) << file;
        }
    }
}

TEST_F(LandedFileWalkTest, AWalkThatStopsEarlyRemovesNothing)
{
    write("Clips/a.mov", "a");
    walk({}, true);
    fs::remove(drive + "/Clips/a.mov");
    write("Clips/b.mov", "b");
    LandedFileWalk::Context context{.catalog = *catalog, .root = drive, .driveId = driveId, .volumeName = "Drive",
        .notify = {}, .shouldStop = [] { return true; }};
    const auto outcome = LandedFileWalk::walk(context, {.dirs = {drive + "/Clips"}, .fullVolume = false});
    EXPECT_TRUE(outcome.partial);
    EXPECT_EQ(outcome.removed, 0);
    EXPECT_EQ(rows(), "Clips\nClips/a.mov\n--\nClips\nClips/a.mov\n");
}

// A changed folder that is gone by its walk (removed, or moved away) is walked from the
// folder above it: its rows go, and search stops finding its files where they were.
TEST_F(LandedFileWalkTest, AGoneFolderIsWalkedFromTheFolderAboveIt)
{
    for (const char* file : {"Day1/A/x.mov", "Day1/B/y.mov", "Day1/C/z.mov"}) {
        write(file, file);
    }
    walk({}, true);
    fs::remove_all(drive + "/Day1/A");
    fs::create_directories(drive + "/Archive");
    fs::rename(drive + "/Day1/B", drive + "/Archive/B");
    walk({drive + "/Day1/A/", drive + "/Day1/B/deeper"});
    EXPECT_EQ(rows(), "Day1\nDay1/C\nDay1/C/z.mov\n--\nDay1\nDay1/C\nDay1/C/z.mov\n");
}

// A walk stopped at its limit says what is left; the next round walks it, and only that
// round, the last, tells the user, counting the change as a whole.
TEST_F(LandedFileWalkTest, AWalkStoppedAtItsLimitLeavesTheRestForTheNextRound)
{
    fs::create_directories(drive + "/Big");
    for (int i = 0; i < 10001; ++i) {
        std::ofstream(drive + "/Big/" + std::to_string(i) + ".mov") << i;
    }
    write("Other/n.mov", "n");
    const auto first = walk({drive + "/Other", drive + "/Big"});
    EXPECT_TRUE(first.partial);
    EXPECT_EQ(first.arrivals, 10000);
    ASSERT_TRUE(first.rest.has_value());
    EXPECT_EQ(first.rest->dirs, (std::vector<std::string>{drive + "/Big", drive + "/Other"}));
    EXPECT_TRUE(notified.empty());

    const auto second = walk(first.rest->dirs, false, first.arrived);
    EXPECT_FALSE(second.partial);
    EXPECT_FALSE(second.rest.has_value());
    EXPECT_EQ(second.arrivals, 2);
    EXPECT_EQ(notified, std::vector<std::string>{
                            "Orvo noticed new files | Noticed 10002 new files on Drive — catalog updated"});
    EXPECT_EQ(Subprocess::run({"sqlite3", catalog->path()}, "SELECT count(*) FROM files;").out, "10002\n");
}

// The last round tells of the files of the change that are there at its end: those
// of the earlier rounds removed since are not counted, one moved or written again is
// counted once.
TEST_F(LandedFileWalkTest, TheLastRoundCountsTheFilesOfTheChangeStillThere)
{
    fs::create_directories(drive + "/A");
    for (int i = 0; i < 10000; ++i) {
        std::ofstream(drive + "/A/" + std::to_string(i) + ".mov") << std::string(i % 500, 'f');
    }
    write("B/b.mov", "b");
    const auto first = walk({drive + "/A", drive + "/B"});
    ASSERT_TRUE(first.partial);
    ASSERT_EQ(first.arrivals, 10000);
    ASSERT_EQ(first.rest->dirs, std::vector<std::string>{drive + "/B"});

    for (int i = 0; i < 100; ++i) {
        fs::remove(drive + "/A/" + std::to_string(i) + ".mov");
    }
    fs::rename(drive + "/A/100.mov", drive + "/A/Renamed.mov");
    write("A/101.mov", "written again, longer than before");
    const auto second = walk({drive + "/A", drive + "/B"}, false, first.arrived);
    EXPECT_FALSE(second.partial);
    const std::string message = "Noticed 9901 new files on Drive — catalog updated"; // 9900 in A, 1 in B
    EXPECT_EQ(DriveHelperStatus::load().lastMessage, message);
    EXPECT_EQ(notified, std::vector<std::string>{"Orvo noticed new files | " + message});
}

// The status line counts the whole change, the earlier rounds of it included, and says
// "file" only when that whole is one file.
TEST_F(LandedFileWalkTest, TheStatusLineCountsTheWholeChange)
{
    struct Case {
        int64_t arrivedBefore; // in earlier rounds of the change
        int newFiles;          // found by this round
        std::string message;
    };
    const std::vector<Case> cases = {
        {0, 1, "Noticed 1 new file on Drive — catalog updated"},
        {0, 2, "Noticed 2 new files on Drive — catalog updated"},
        {10000, 1, "Noticed 10001 new files on Drive — catalog updated"},
    };
    int written = 0;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.message);
        const std::string folder = "Round" + std::to_string(written);
        for (int i = 0; i < test.newFiles; ++i) {
            write(folder + "/" + std::to_string(i) + ".mov", "frames");
        }
        ++written;
        std::set<std::string> arrivedBefore;
        for (int64_t i = 0; i < test.arrivedBefore; ++i) {
            arrivedBefore.insert("Earlier/" + std::to_string(i) + ".mov");
        }
        walk({drive + "/" + folder}, false, std::move(arrivedBefore));
        EXPECT_EQ(DriveHelperStatus::load().lastMessage, test.message);
    }
}

// A walk whose rows the catalog could not take does not say the catalog was updated: the
// round that records them does, and tells of the change once.
TEST_F(LandedFileWalkTest, AWalkTheCatalogCouldNotTakeSaysNothingWasUpdated)
{
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    const std::string folder = StavraSupportPaths::fileCatalogDir();
    catalog.reset();
    ASSERT_EQ(mount("orvo-test", folder.c_str(), "tmpfs", 0, "size=48m"), 0);
    catalog = std::make_unique<CatalogDatabase>(folder);
    CatalogWrites::upsertDrive(*catalog, driveId, std::nullopt, std::nullopt, "Drive", drive, std::nullopt,
        std::nullopt, std::nullopt, true);
    DriveHelperStatus::watching("Watching for drives");
    for (int i = 0; i < 600; ++i) {
        write("Card/" + std::to_string(i) + ".mov", std::to_string(i));
    }
    // Everything but a few pages goes to another file.
    {
        std::ofstream filler(folder + "/filler");
        const std::string block(1 << 12, 'f');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const auto failed = walk({drive + "/Card"});
    EXPECT_TRUE(failed.unrecorded);
    ASSERT_TRUE(failed.rest.has_value());
    EXPECT_EQ(failed.rest->dirs, std::vector<std::string>{drive + "/Card"});
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(DriveHelperStatus::load().lastMessage, "Watching for drives");

    ASSERT_EQ(unlink((folder + "/filler").c_str()), 0);
    ASSERT_TRUE(catalog->reopenIfChanged());
    const auto recorded = walk(failed.rest->dirs);
    EXPECT_FALSE(recorded.unrecorded);
    EXPECT_EQ(notified, std::vector<std::string>{"Orvo noticed new files | Noticed 600 new files on Drive — catalog updated"});
    EXPECT_EQ(DriveHelperStatus::load().lastMessage, "Noticed 600 new files on Drive — catalog updated");
    auto journaled = journal();
    journaled.erase(std::unique(journaled.begin(), journaled.end()), journaled.end());
    EXPECT_EQ(journaled.size(), 600u) << "every file that arrived is journaled";
    catalog.reset();
    umount2(folder.c_str(), MNT_DETACH);
}

TEST_F(LandedFileWalkTest, AWalkAPauseHoldsLeavesAllOfItsRequest)
{
    write("Clips/a.mov", "a");
    DriveHelperControl pause;
    pause.paused = true;
    DriveHelperStatus::saveControl(pause);
    const auto held = walk({drive + "/Clips"});
    ASSERT_TRUE(held.rest.has_value());
    EXPECT_EQ(held.rest->dirs, std::vector<std::string>{drive + "/Clips"});
    EXPECT_EQ(rows(), "--\n");
}
