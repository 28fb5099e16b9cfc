#include "OrvoDriveHelper/LandedFileWalk.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogWrites.h"
#include "CatalogCore/LandedEvents.h"
#include "Platform/Files.h"
#include "Platform/Subprocess.h"
#include "Support/StavraSupportPaths.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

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

    LandedFileWalk::Outcome walk(std::vector<std::string> dirs, bool full = false)
    {
        LandedFileWalk::Context context{.catalog = *catalog, .root = drive, .driveId = driveId, .volumeName = "Drive",
            .notify = {}, .shouldStop = {}};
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
    EXPECT_EQ(outcome.arrivals, 2);
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_EQ(journal(), (std::vector<std::string>{"Clips/a.mov", "Clips/a.mov", "Clips/b.mov", "Clips/c.mov"}));
    EXPECT_EQ(rows(), "Clips\nClips/a.mov\nClips/c.mov\nShortcut\n--\nClips\nClips/a.mov\nClips/c.mov\nShortcut\n");

    // A folder removed: its rows go with the walk of its parent.
    fs::remove_all(drive + "/Clips");
    walk({drive});
    EXPECT_EQ(rows(), "Shortcut\n--\nShortcut\n");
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
