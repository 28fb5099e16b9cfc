/*
 * Runs the catalog's drive and file writes against a fresh TestCatalog per test and checks the
 * outcome by reading the tables back with plain SQL, mostly as whole result strings. Because such
 * a string holds all the rows of a query, a surplus or missing row fails a test just as a wrong
 * value does. The tests follow a file row from its insert, through bulk imports that leave
 * full-text rows to a later rebuild, to the drive's deletion. Two tests force an SQL error inside
 * an operation to show that the catalog then keeps its former rows.
 */
#include "Catalog/CatalogWrites.h"

#include "Catalog/CatalogTestSupport.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/Clock.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace CatalogWrites;
using CatalogTestSupport::addDrive;
using CatalogTestSupport::addFile;
using CatalogTestSupport::expectFullTextMatchesFiles;
using CatalogTestSupport::offMain;
using CatalogTestSupport::TestCatalog;

// quote() prints a NULL as the word NULL and a text in quotes, so an absent value differs from an
// empty one. Without it a single NULL would make the whole joined row NULL.
const std::string driveColumns = "SELECT drive_id || '|' || quote(disk_uuid) || '|' || quote(serial_number) || '|'"
                                 " || name || '|' || quote(mount_path) || '|' || quote(total_size) || '|'"
                                 " || quote(free_space) || '|' || quote(last_seen_at) || '|' || quote(last_scan_at)"
                                 " || '|' || is_connected FROM drives ORDER BY drive_id;";

TEST(CatalogWrites, NormalizedParent)
{
    // Only a parent that is exactly "." or "/" collapses to the empty text; "./x" merely starts
    // with a dot and stays as given.
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, ""},
        {".", ""},
        {"/", ""},
        {"", ""},
        {"Clips", "Clips"},
        {"A/B", "A/B"},
        {"./x", "./x"},
    };
    for (const auto& [parent, expected] : cases) {
        EXPECT_EQ(normalizedParent(parent), expected) << parent.value_or("(none)");
    }
}

TEST(CatalogWrites, UpsertDriveReplacesEveryGivenValueButKeepsTheScanTime)
{
    TestCatalog t;
    // The three quarters of a second tell cutting from rounding: the stamp expected below ends in
    // 07:08:09, where rounding would give 07:08:10.
    Clock::Override clock([] { return *Iso8601::parse("2024-05-06T07:08:09.750Z"); });
    struct Step {
        std::string what;
        std::function<void()> write;
        std::string row;
    };
    // The steps share one catalog and build on each other, so their order matters. Each row is the
    // full drives table after its step, not only the columns that the step wrote.
    const std::vector<Step> steps = {
        {"new drive",
            [&] {
                upsertDrive(
                    t.catalog, "d1", "uuid-1", "S1", "Shuttle", "/media/s", 1000, 400, "2024-01-01T00:00:00Z", true);
            },
            "d1|'uuid-1'|'S1'|Shuttle|'/media/s'|1000|400|'2024-01-01T00:00:00Z'|NULL|1\n"},
        {"scanned", [&] { markDriveScanned(t.catalog, "d1"); },
            "d1|'uuid-1'|'S1'|Shuttle|'/media/s'|1000|400|'2024-01-01T00:00:00Z'|'2024-05-06T07:08:09Z'|1\n"},
        {"absent values store NULL, the scan time stays",
            [&] {
                upsertDrive(t.catalog, "d1", std::nullopt, std::nullopt, "Shuttle 2", std::nullopt, std::nullopt,
                    std::nullopt, std::nullopt, false);
            },
            "d1|NULL|NULL|Shuttle 2|NULL|NULL|NULL|NULL|'2024-05-06T07:08:09Z'|0\n"},
        {"unknown drives change nothing",
            [&] {
                // Had the unknown id been inserted instead of ignored, it would show up as a
                // second line in the compared table.
                markDriveScanned(t.catalog, "nope");
                deleteDrive(t.catalog, "nope");
            },
            "d1|NULL|NULL|Shuttle 2|NULL|NULL|NULL|NULL|'2024-05-06T07:08:09Z'|0\n"},
    };
    for (const Step& step : steps) {
        step.write();
        EXPECT_EQ(t.sql(driveColumns), step.row) << step.what;
    }
    // The same state read through the public call: the NULL disk UUID must arrive as an absent
    // value, not as an empty string.
    const std::vector<DriveRow> rows = offMain([&] { return allDrives(t.catalog); });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Shuttle 2");
    EXPECT_EQ(rows[0].lastScanAt, "2024-05-06T07:08:09Z");
    EXPECT_FALSE(rows[0].connected);
    EXPECT_EQ(rows[0].diskUUID, std::nullopt);
}

TEST(CatalogWrites, AllDrivesInByteOrderOfName)
{
    TestCatalog t;
    EXPECT_TRUE(offMain([&] { return allDrives(t.catalog); }).empty());
    // Inserted in neither order, so the result cannot come from insertion. In bytes "Z" (0x5A)
    // sorts before "a" (0x61), which puts Zulu first; an order that ignores case would put it
    // last.
    for (const char* name : {"beta", "Zulu", "alpha"}) {
        upsertDrive(t.catalog, std::string("id-") + name, std::nullopt, std::nullopt, name, std::nullopt, 5, 2,
            std::nullopt, true);
    }
    std::vector<std::string> names;
    for (const DriveRow& row : offMain([&] { return allDrives(t.catalog); })) {
        names.push_back(row.name);
        EXPECT_TRUE(row.connected);
        EXPECT_EQ(row.totalSize, 5);
    }
    EXPECT_EQ(names, (std::vector<std::string> {"Zulu", "alpha", "beta"}));
}

TEST(CatalogWrites, InsertFileKeepsOneFullTextRowPerFile)
{
    TestCatalog t;
    // The path text is the file name, the relative path and the drive name joined by blanks, as in
    // "B.mov A/b.mov Shuttle".
    const std::string fts = "SELECT relative_path || '=' || path_text FROM files_fts ORDER BY drive_id, relative_path;";
    addDrive(t.catalog, "d1", "Shuttle");

    // Drive id and relative path identify the row. The second write changes the file name but not
    // the path, so it must update this row and replace its full-text row instead of adding
    // another.
    insertFile(t.catalog, "d1", "A/b.mov", "b.mov", "A", 10, false, 1.0, "t1", true);
    // The second write of a path replaces every value of its row.
    insertFile(t.catalog, "d1", "A/b.mov", "B.mov", "", 20, true, 2.0, "t2", false);
    // quote() around the parent proves that the top of a drive is stored as an empty text and not
    // as NULL.
    EXPECT_EQ(t.sql("SELECT file_name, quote(parent_directory), file_size, is_directory, mtime, last_seen_at,"
                    " reachable FROM files;"),
        "B.mov|''|20|1|2.0|t2|0\n");
    EXPECT_EQ(t.sql(fts), "A/b.mov=B.mov A/b.mov Shuttle\n");

    // Existing rows keep the old drive name until their drive is rebuilt; new rows get
    // the new one. A drive without a row leaves the path text ending in a blank.
    addDrive(t.catalog, "d1", "Renamed");
    addFile(t.catalog, "d1", "c.wav", 3);
    addFile(t.catalog, "orphan", "x", 1);
    EXPECT_EQ(t.sql(fts), "A/b.mov=B.mov A/b.mov Shuttle\nc.wav=c.wav c.wav Renamed\nx=x x \n");
    // Only the rows of d1 take the new name; the orphan's row belongs to another drive id and
    // stays as it was.
    rebuildFTS(t.catalog, "d1");
    EXPECT_EQ(t.sql(fts), "A/b.mov=B.mov A/b.mov Renamed\nc.wav=c.wav c.wav Renamed\nx=x x \n");
    expectFullTextMatchesFiles(t.catalog.path());
}

TEST(CatalogWrites, OverlappingBulkImportsShareOneFlagAndOneTransaction)
{
    TestCatalog t;
    for (const char* id : {"scan", "walk"}) {
        addDrive(t.catalog, id, std::string(id) + " drive");
    }
    // Lists file paths and full-text paths side by side. group_concat over no rows gives NULL,
    // which ifnull turns into an empty text; otherwise one empty table would blank out the other's
    // list as well.
    const auto visible = [&] {
        return t.sql("SELECT (SELECT ifnull(group_concat(relative_path), '') FROM files) || ' / '"
                     " || (SELECT ifnull(group_concat(relative_path), '') FROM files_fts);");
    };

    testing::internal::CaptureStderr();
    beginBulkImport(t.catalog); // the scan
    beginBulkImport(t.catalog); // a landed-file walk: its BEGIN fails, the scan's transaction goes on
    addFile(t.catalog, "scan", "s1", 1);
    addFile(t.catalog, "walk", "w1", 1);
    EXPECT_EQ(visible(), " / \n"); // nothing committed yet
    // This end names only "scan", so only s1 gains a full-text row. w1 is committed but cannot be
    // found by search until the walk's own end.
    endBulkImport(t.catalog, std::string("scan"));
    // The scan's end commits both imports' rows and leaves bulk mode.
    EXPECT_EQ(visible(), "s1,w1 / s1\n");
    // Bulk mode is already over here, so w2 gets its full-text row at once while w1, written
    // during bulk mode, still lacks one.
    addFile(t.catalog, "walk", "w2", 1);
    EXPECT_EQ(visible(), "s1,w1,w2 / s1,w2\n");
    // There is no transaction left to commit, yet the rebuild must still run: it is what gives w1
    // its full-text row.
    endBulkImport(t.catalog, std::string("walk"));
    const std::string log = testing::internal::GetCapturedStderr();

    // Exactly two messages, one from the second begin and one from the second end; any other
    // failure on the way would add a line.
    EXPECT_EQ(log,
        "[CatalogDB] cannot start a transaction within a transaction\n"
        "[CatalogDB] cannot commit - no transaction is active\n");
    EXPECT_EQ(t.sql("SELECT group_concat(relative_path) FROM (SELECT relative_path FROM files_fts ORDER BY 1);"),
        "s1,w1,w2\n");
    expectFullTextMatchesFiles(t.catalog.path());

    // Without a drive id the end leaves the import's rows to a later rebuild.
    beginBulkImport(t.catalog);
    // Written in bulk mode and ended without a drive id, s2 has a file row but no full-text row,
    // hence the count of 0 until rebuildFTS.
    addFile(t.catalog, "scan", "s2", 1);
    endBulkImport(t.catalog, std::nullopt);
    EXPECT_EQ(t.sql("SELECT count(*) FROM files_fts WHERE relative_path = 's2';"), "0\n");
    rebuildFTS(t.catalog, "scan");
    expectFullTextMatchesFiles(t.catalog.path());
}

TEST(CatalogWrites, DeleteDriveRemovesEverythingOfThatDriveOrNothing)
{
    TestCatalog t;
    // Each drive gets one drives row, two files, two full-text rows and one media row, which the
    // counts query prints as the digits 1221.
    for (const char* id : {"gone", "kept"}) {
        addDrive(t.catalog, id, id);
        addFile(t.catalog, id, "a.mov", 1);
        addFile(t.catalog, id, "B", std::nullopt, true);
        t.sql(std::string("INSERT INTO file_media(drive_id, relative_path) VALUES('") + id + "', 'a.mov');");
    }
    // The two ids are literals rather than read from a table, so a deleted drive still yields a
    // line, with 0000, instead of vanishing from the result.
    const std::string counts = "SELECT drive_id || ':' || (SELECT count(*) FROM drives d WHERE d.drive_id = x.drive_id)"
                               " || (SELECT count(*) FROM files f WHERE f.drive_id = x.drive_id)"
                               " || (SELECT count(*) FROM files_fts s WHERE s.drive_id = x.drive_id)"
                               " || (SELECT count(*) FROM file_media m WHERE m.drive_id = x.drive_id)"
                               " FROM (SELECT 'gone' AS drive_id UNION SELECT 'kept') x;";
    EXPECT_EQ(t.sql(counts), "gone:1221\nkept:1221\n");

    // A statement that fails part way takes back the ones before it.
    t.sql("CREATE TRIGGER refuse BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // RAISE(ABORT) undoes only the statement that hit it and leaves the transaction open.
    // Unchanged counts therefore mean that deleteDrive itself rolled back whatever it had already
    // removed.
    deleteDrive(t.catalog, "gone");
    EXPECT_EQ(t.sql(counts), "gone:1221\nkept:1221\n");

    t.sql("DROP TRIGGER refuse;");
    deleteDrive(t.catalog, "gone");
    EXPECT_EQ(t.sql(counts), "gone:0000\nkept:1221\n");
    expectFullTextMatchesFiles(t.catalog.path());
}

TEST(CatalogWrites, FailedRebuildKeepsTheDrivesFullTextRows)
{
    TestCatalog t;
    addDrive(t.catalog, "d1", "Shuttle");
    addFile(t.catalog, "d1", "a.mov", 1);
    addFile(t.catalog, "d1", "b.mov", 1);
    // A drives view that fails while the refill reads it, after the old rows are gone.
    t.sql("ALTER TABLE drives RENAME TO real_drives;"
          "CREATE VIEW drives AS SELECT drive_id, json('not json') AS name FROM real_drives;");
    // json() raises an error on malformed text as soon as the name is read, so the refill fails
    // while the drive's id can still be looked up.
    rebuildFTS(t.catalog, "d1");
    // Both texts still end in the drive name from the first insert, so the removal of the old rows
    // was undone together with the failed refill.
    EXPECT_EQ(
        t.sql("SELECT path_text FROM files_fts ORDER BY relative_path;"), "a.mov a.mov Shuttle\nb.mov b.mov Shuttle\n");
    expectFullTextMatchesFiles(t.catalog.path());
}

} // namespace
