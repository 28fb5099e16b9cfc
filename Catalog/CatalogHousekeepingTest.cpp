/*
 * Runs the purge and the fold on a real catalog file and compares the rows, counts and log lines
 * they leave. The fixture opens and closes the catalog once so that the tables exist, and the
 * tests then add rows through the sqlite3 shell. Rows added while the catalog is closed meet the
 * housekeeping of the next open; rows added while it is open wait for a direct call.
 */
#include "Catalog/CatalogHousekeeping.h"

#include "Catalog/CatalogTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace CatalogHousekeeping;
using CatalogTestSupport::drainWriter;
using CatalogTestSupport::expectFullTextMatchesFiles;
using CatalogTestSupport::shell;

const std::string uuidWork = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
const std::string uuidBravo = "9b1deb4d-3b7d-4bad-9bdd-2b0d7b3dcb6d";

// A catalog file that the test fills through the sqlite3 shell while it is closed, so
// that the next open finds the rows.
class HousekeepingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        open();
        close();
    }
    void open()
    {
        // emplace ends a catalog that is still open before it makes the new one, and the drain
        // lets the work queued by the open finish before a test reads rows or logs.
        catalog.emplace(folder.path());
        drainWriter(*catalog);
    }
    void close() { catalog.reset(); }
    std::string path() const { return folder / "orvo-catalog.sqlite"; }
    std::string sql(const std::string& statements) const { return shell(path(), statements); }

    // Opens the catalog; what the open logged.
    std::string openLogged()
    {
        testing::internal::CaptureStderr();
        open();
        return testing::internal::GetCapturedStderr();
    }

    // A drive with the given files ("path=size") and their full-text rows, as a scan
    // would have left them.
    void addDrive(const std::string& id, const std::optional<std::string>& uuid, const std::string& name,
        const std::string& mountPath, const std::string& lastSeen, std::initializer_list<std::string> files = {})
    {
        // A missing UUID becomes SQL NULL, not an empty string. The arguments are pasted in as
        // they are, so none may hold an apostrophe.
        std::string statements = "INSERT INTO drives(drive_id, disk_uuid, name, mount_path, last_seen_at) VALUES('"
            + id + "', " + (uuid ? "'" + *uuid + "'" : "NULL") + ", '" + name + "', '" + mountPath + "', '"
            + lastSeen + "');";
        for (const std::string& file : files) {
            // "A/clip.mov=10" gives the path A/clip.mov, the name clip.mov and the size 10.
            // Without a slash, as in shared.mov, rfind returns npos, and npos + 1 wraps to 0, so
            // the name is the whole path.
            const size_t equals = file.find('=');
            const std::string relative = file.substr(0, equals);
            const std::string fileName = relative.substr(relative.rfind('/') + 1);
            statements += "INSERT INTO files(drive_id, relative_path, file_name, parent_directory, file_size) VALUES('"
                + id + "', '" + relative + "', '" + fileName + "', '', " + file.substr(equals + 1) + ");";
            // path_text ends in the drive's name, so a fold into a drive with another name has to
            // rewrite it.
            statements += "INSERT INTO files_fts(drive_id, relative_path, file_name, path_text) VALUES('" + id
                + "', '" + relative + "', '" + fileName + "', '" + fileName + " " + relative + " " + name + "');";
        }
        sql(statements);
    }
    void addMedia(const std::string& id, const std::string& relative, double duration)
    {
        sql("INSERT INTO file_media(drive_id, relative_path, duration_seconds) VALUES('" + id + "', '" + relative
            + "', " + std::to_string(duration) + ");");
    }

    // Declared before the catalog and so destroyed after it: the database closes while its folder
    // still exists.
    TemporaryDirectory folder;
    std::optional<CatalogDatabase> catalog;
};

TEST_F(HousekeepingTest, EveryOpenPurgesIgnoredDrivesAndFoldsDuplicatesIntoTheNewest)
{
    // Ignored: a system volume, and a drive mounted under a bare UUID.
    addDrive("path:/Volumes/Macintosh HD", std::nullopt, "Macintosh HD", "/Volumes/Macintosh HD",
        "2024-05-06T00:00:00Z", {"System/x=1"});
    // The media query below expects no row of this drive, so the purge has to clear file_media as
    // well.
    addMedia("path:/Volumes/Macintosh HD", "System/x", 1);
    addDrive("path:/Volumes/3F2504E0-4F89-11D3-9A0C-0305E82C3301", std::nullopt, "Scratch",
        "/Volumes/3F2504E0-4F89-11D3-9A0C-0305E82C3301", "2024-05-06T00:00:00Z");
    // One drive recorded first by its path, last week, and today by its UUID.
    addDrive("path:/Volumes/Work", std::nullopt, "Work", "/Volumes/Work", "2024-04-29T00:00:00Z",
        {"A/clip.mov=10", "shared.mov=1"});
    // Seen later than the path row, so this one is the keeper. shared.mov is in both with sizes 1
    // and 2, and the 2 must survive; A/clip.mov is missing here and must be copied over.
    addDrive(uuidWork, uuidWork, "Work", "/Volumes/Work", "2024-05-06T00:00:00Z", {"shared.mov=2", "B/own.mov=3"});
    addMedia("path:/Volumes/Work", "A/clip.mov", 5);
    addMedia("path:/Volumes/Work", "shared.mov", 1);
    addMedia(uuidWork, "shared.mov", 2);
    // Two drives that share a label but not a UUID stay two drives.
    addDrive("11111111-1111-1111-1111-111111111111", "11111111-1111-1111-1111-111111111111", "Backup",
        "/Volumes/Backup", "2024-05-01T00:00:00Z");
    // Name and mount path equal those of the row above, so the differing UUIDs alone keep the two
    // apart.
    addDrive("22222222-2222-2222-2222-222222222222", "22222222-2222-2222-2222-222222222222", "Backup",
        "/Volumes/Backup", "2024-05-02T00:00:00Z");
    // Charlie is the same drive as Alpha (mount path) and as Bravo (UUID), but Alpha and
    // Bravo are not: Charlie joins Alpha's group, the first in name order, and Bravo stays.
    addDrive("path:/Volumes/Shared", std::nullopt, "Alpha", "/Volumes/Shared", "2024-05-01T00:00:00Z",
        {"alpha.mov=7"});
    addDrive(uuidBravo, uuidBravo, "Bravo", "/Volumes/Bravo", "2024-05-01T00:00:00Z");
    // Seen later than Alpha, Charlie is the keeper of their group, and alpha.mov moves to its id.
    addDrive("path:/Volumes/Charlie", uuidBravo, "Charlie", "/Volumes/Shared", "2024-05-03T00:00:00Z");

    // Nine rows went in: two are purged, then the Work path row and Alpha are folded away, which
    // leaves five.
    EXPECT_EQ(openLogged(),
        "[CatalogDB] Purged 2 ignored drives from catalog\n"
        "[CatalogDB] Collapsed 2 duplicate drives\n");
    EXPECT_EQ(sql("SELECT drive_id FROM drives ORDER BY 1;"),
        "11111111-1111-1111-1111-111111111111\n22222222-2222-2222-2222-222222222222\n" + uuidWork + "\n"
            + uuidBravo + "\npath:/Volumes/Charlie\n");
    // Where both had a path, the keeper's row and media facts win.
    EXPECT_EQ(sql("SELECT drive_id || ':' || relative_path || '=' || file_size FROM files ORDER BY 1;"),
        uuidWork + ":A/clip.mov=10\n" + uuidWork + ":B/own.mov=3\n" + uuidWork
            + ":shared.mov=2\npath:/Volumes/Charlie:alpha.mov=7\n");
    EXPECT_EQ(sql("SELECT drive_id || ':' || relative_path || '=' || duration_seconds FROM file_media ORDER BY 1;"),
        uuidWork + ":A/clip.mov=5.0\n" + uuidWork + ":shared.mov=2.0\n");
    EXPECT_EQ(sql("SELECT path_text FROM files_fts WHERE relative_path IN ('A/clip.mov', 'alpha.mov') ORDER BY 1;"),
        "alpha.mov alpha.mov Charlie\nclip.mov A/clip.mov Work\n");
    expectFullTextMatchesFiles(path());
}

TEST_F(HousekeepingTest, FailedFoldLeavesBothDrivesAsTheyWere)
{
    addDrive("path:/Volumes/Work", std::nullopt, "Work", "/Volumes/Work", "2024-04-29T00:00:00Z", {"a.mov=1"});
    addDrive(uuidWork, uuidWork, "Work", "/Volumes/Work", "2024-05-06T00:00:00Z", {"b.mov=2"});
    // The fold has to delete the source's drive row. RAISE(ABORT) makes that statement fail, and
    // whatever the fold had copied by then must be undone.
    sql("CREATE TRIGGER refuse BEFORE DELETE ON drives BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::string rows = "SELECT drive_id || ':' || relative_path FROM files ORDER BY 1;";
    const std::string before = sql(rows);

    testing::internal::CaptureStderr();
    open();
    // The open has already tried this fold once; neither that attempt nor this one may log a line.
    EXPECT_EQ(collapseDuplicateDrives(*catalog), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(sql(rows), before);
    expectFullTextMatchesFiles(path());

    sql("DROP TRIGGER refuse;");
    EXPECT_EQ(collapseDuplicateDrives(*catalog), 1);
    EXPECT_EQ(sql(rows), uuidWork + ":a.mov\n" + uuidWork + ":b.mov\n");
    expectFullTextMatchesFiles(path());
}

TEST_F(HousekeepingTest, OncePerProcessAndOnDemand)
{
    // The catalog stays open from here on, so the housekeeping of its open is over before the
    // shell adds a drive.
    open();
    const auto addSystemDrive = [&] {
        addDrive("path:/Volumes/Macintosh HD", std::nullopt, "Macintosh HD", "/Volumes/Macintosh HD", "");
    };
    const auto logged = [&](const std::function<void()>& work) {
        testing::internal::CaptureStderr();
        work();
        return testing::internal::GetCapturedStderr();
    };
    addSystemDrive();
    // Expects the purge to happen, so no other code in this process may have called housekeepOnce
    // before.
    EXPECT_EQ(logged([&] { housekeepOnce(*catalog); }), "[CatalogDB] Purged 1 ignored drive from catalog\n");
    addSystemDrive();
    // The one run is spent, so the new row stays for purgeOriginDrives to remove below.
    EXPECT_EQ(logged([&] { housekeepOnce(*catalog); }), "");
    EXPECT_EQ(sql("SELECT count(*) FROM drives;"), "1\n");

    EXPECT_EQ(logged([&] { EXPECT_EQ(purgeOriginDrives(*catalog), 1); }),
        "[CatalogDB] Purged 1 ignored drive from catalog\n");
    EXPECT_EQ(logged([&] {
        EXPECT_EQ(purgeOriginDrives(*catalog), 0);
        EXPECT_EQ(collapseDuplicateDrives(*catalog), 0);
    }),
        "");
}

} // namespace
