/*
 * Imports hand-written drives.json and catalog-<id>.json files into a real catalog and reads the
 * outcome back from the database and the log. A case writes its files into a temporary folder,
 * opens the catalog there, drains the writer queue on which the import runs, and queries the
 * database through the sqlite3 shell. Removing the json_migrated flag makes an existing catalog
 * import again, which lets a case mix older rows with imported ones.
 */
#include "Catalog/CatalogLegacyImport.h"

#include "Catalog/CatalogSearch.h"
#include "Catalog/CatalogTestSupport.h"
#include "Catalog/CatalogWrites.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using CatalogTestSupport::addDrive;
using CatalogTestSupport::addFile;
using CatalogTestSupport::drainWriter;
using CatalogTestSupport::expectFullTextMatchesFiles;
using CatalogTestSupport::offMain;
using CatalogTestSupport::rowKeys;
using CatalogTestSupport::shell;

// quote() prints NULL for a missing value and puts text in quotes, so the two can be told apart;
// without it one NULL would turn the whole concatenated line into NULL.
const std::string driveColumns = "SELECT drive_id || '|' || quote(disk_uuid) || '|' || quote(serial_number) || '|'"
                                 " || name || '|' || quote(mount_path) || '|' || quote(total_size) || '|'"
                                 " || quote(free_space) || '|' || quote(last_seen_at) || '|' || quote(last_scan_at)"
                                 " || '|' || is_connected FROM drives ORDER BY drive_id;";
const std::string fileColumns = "SELECT drive_id || '|' || relative_path || '|' || file_name || '|'"
                                " || quote(parent_directory) || '|' || quote(file_size) || '|' || is_directory"
                                " || '|' || quote(mtime) || '|' || quote(last_seen_at) || '|' || reachable"
                                " FROM files ORDER BY drive_id, relative_path;";

void write(const std::string& path, const std::string& text)
{
    // Replaces what the file held. The stream is a temporary, so the file is flushed and closed
    // when the statement ends, before the import reads it.
    std::ofstream(path, std::ios::binary) << text;
}

std::string contents(const std::string& path)
{
    std::string text;
    Files::readAll(path, text);
    return text;
}

// Opens the catalog in the folder, lets the queued import finish, and returns what it
// logged.
std::string openAndImport(const std::string& folder)
{
    testing::internal::CaptureStderr();
    {
        // The inner scope closes the catalog before the captured log is read and before the caller
        // queries the file.
        CatalogDatabase catalog(folder);
        drainWriter(catalog);
    }
    return testing::internal::GetCapturedStderr();
}

// A catalog file with every flag of the open set but the import's, so the next open
// imports and nothing else; with a drive and file recorded before the import.
void prepareUnimportedCatalog(const std::string& folder)
{
    {
        CatalogDatabase catalog(folder);
        addDrive(catalog, "m3", "Before Import");
        addFile(catalog, "m3", "old.mov", 7);
        CatalogWrites::markDriveScanned(catalog, "m3");
    }
    // The open above found no legacy files and set the flag all the same, so it has to be taken
    // out again.
    shell(Paths::join(folder, "orvo-catalog.sqlite"), "DELETE FROM meta WHERE key = 'json_migrated';");
}

TEST(CatalogLegacyImport, ImportsTheLegacyFilesOnceAndLeavesThemAsTheyWere)
{
    TemporaryDirectory folder;
    prepareUnimportedCatalog(folder.path());
    const std::string database = folder / "orvo-catalog.sqlite";
    // markDriveScanned set this time, so it is read back here rather than spelled out below; the
    // import must leave it alone.
    const std::string before = shell(database, "SELECT quote(last_scan_at) FROM drives;");

    // m1 is stored under its lowercased disk UUID, while its id abc names the file to read. The
    // name 5 of m2 is no string, so the label steps in; 1e30 exceeds 64 bits and "12" is no
    // number, so both sizes become NULL. m3 has a null id and falls back to the member name, which
    // matches the drive recorded before.
    write(folder / "drives.json",
        R"({
          "m1": {"id": "abc", "diskUUID": "3F2A-UP", "name": "Shuttle A", "label": "not used",
                 "serialNumber": "S1", "mountPath": "\/Volumes\/A", "totalSize": 1000, "freeSpace": 12.9,
                 "lastConnectedAt": "2023-01-01T00:00:00Z", "lastScanAt": "2022-01-01T00:00:00Z"},
          "m2": {"name": 5, "label": "Label B", "totalSize": 1e30, "freeSpace": "12",
                 "lastScanAt": "2022-02-02T00:00:00Z", "extra": [1, {"x": 2}]},
          "m3": {"id": null},
          "../evil": {"name": "Evil"},
          "m5": {"id": "..", "diskUUID": "DOTS"},
          "m6": {"id": "x\u0000y", "diskUUID": "NUL-ID"}
        })");
    // Six of the twelve paths are refused: an absolute one, three with a ".." component and two
    // with a NUL. "a/..b" passes because whole components are compared. 18446744073709551616 is 2
    // to the power 64 and -1e300 lies further out still, so both sizes become NULL, while 12.9 is
    // cut to 12.
    write(folder / "catalog-abc.json",
        R"({
          "A/clip.mov": {"fileSize": 12.9, "parentDirectory": "A", "lastSeenAt": "2023-01-01T00:00:00Z"},
          "top.mov": {"fileName": "Top Name.mov", "parentDirectory": ".", "fileSize": "12"},
          "root2.wav": {"parentDirectory": "/", "fileSize": 18446744073709551616},
          "A": {"isDirectory": true, "fileSize": -1e300},
          "nested.mov": {"fileSize": {"bytes": 1}, "isDirectory": "yes", "fileName": ["x"]},
          "a/..b": {},
          "../x": {}, "/etc/passwd": {}, "a/../../b": {}, "..": {}, "..\u0000": {}, "a\u0000b": {}
        })");
    write(folder / "catalog-m2.json", R"({"B/x.r3d": {"fileSize": 9223372036854775807}})");
    // What the refused ids would open if they were used as they stand.
    const std::string decoy = R"({"decoy.mov": {}})";
    // The id "../evil" would give "catalog-../evil.json", which needs a folder really named
    // "catalog-..". The id ".." would give "catalog-...json", and the id with the NUL would be cut
    // to "catalog-x".
    Files::createDirectories(folder / "catalog-..");
    write(folder / "catalog-../evil.json", decoy);
    write(folder / "catalog-...json", decoy);
    write(folder / "catalog-x", decoy);
    const std::string drivesJson = contents(folder / "drives.json");
    const std::string abcJson = contents(folder / "catalog-abc.json");

    const std::string log = openAndImport(folder.path());

    // m3 takes the name m3 but keeps its scan time. lastConnectedAt goes before lastScanAt, and
    // either one fills last_seen_at, so last_scan_at stays NULL for the drives new to the catalog.
    // The substr drops the newline that ends the shell's answer.
    EXPECT_EQ(shell(database, driveColumns),
        "../evil|NULL|NULL|Evil|NULL|NULL|NULL|NULL|NULL|0\n"
        "3f2a-up|'3f2a-up'|'S1'|Shuttle A|'/Volumes/A'|1000|12|'2023-01-01T00:00:00Z'|NULL|0\n"
        "dots|'dots'|NULL|dots|NULL|NULL|NULL|NULL|NULL|0\n"
        "m2|NULL|NULL|Label B|NULL|NULL|NULL|'2022-02-02T00:00:00Z'|NULL|0\n"
        "m3|NULL|NULL|m3|NULL|NULL|NULL|NULL|" + before.substr(0, before.size() - 1) + "|0\n"
        "nul-id|'nul-id'|NULL|nul-id|NULL|NULL|NULL|NULL|NULL|0\n");
    // Imported files have no modification time and are marked unreachable, while old.mov keeps its
    // own values. The parents "." and "/" both become the empty string.
    EXPECT_EQ(shell(database, fileColumns),
        "3f2a-up|A|A|''|NULL|1|NULL|NULL|0\n"
        "3f2a-up|A/clip.mov|clip.mov|'A'|12|0|NULL|'2023-01-01T00:00:00Z'|0\n"
        "3f2a-up|a/..b|..b|''|NULL|0|NULL|NULL|0\n"
        "3f2a-up|nested.mov|nested.mov|''|NULL|0|NULL|NULL|0\n"
        "3f2a-up|root2.wav|root2.wav|''|NULL|0|NULL|NULL|0\n"
        "3f2a-up|top.mov|Top Name.mov|''|NULL|0|NULL|NULL|0\n"
        "m2|B/x.r3d|x.r3d|''|9223372036854775807|0|NULL|NULL|0\n"
        "m3|old.mov|old.mov|''|7|0|1500000000.0|'2024-05-06T07:08:09Z'|1\n");
    EXPECT_EQ(shell(database, "SELECT value FROM meta WHERE key = 'json_migrated';"), "1\n");
    // Every drive's full-text rows, those recorded before the import included, carry
    // the drive names as they are now.
    expectFullTextMatchesFiles(database);
    EXPECT_EQ(shell(database, "SELECT path_text FROM files_fts WHERE drive_id = 'm3';"), "old.mov old.mov m3\n");

    // Looked up one by one, so their order is not checked. The last line requires the import to
    // take less than a second.
    for (const std::string line :
        {"[CatalogDB] Starting background JSON catalog import…\n",
            "[CatalogDB] Skipped 6 entries for 3f2a-up whose paths lead off the drive or hold a NUL\n",
            "[CatalogDB] Imported 6 rows for 3f2a-up\n", "[CatalogDB] Imported 1 rows for m2\n",
            "[CatalogDB] Not importing the files of ../evil: its legacy id cannot name a file\n",
            "[CatalogDB] Not importing the files of dots: its legacy id cannot name a file\n",
            "[CatalogDB] JSON import finished in 0s\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
    }
    EXPECT_EQ(contents(folder / "drives.json"), drivesJson);
    EXPECT_EQ(contents(folder / "catalog-abc.json"), abcJson);

    // Search finds imported rows, by name and by drive name.
    {
        CatalogDatabase catalog(folder.path());
        EXPECT_EQ(rowKeys(offMain([&] { return CatalogSearch::search(catalog, "clip"); })),
            std::vector<std::string> {"3f2a-up:A/clip.mov"});
        // "label b" occurs in no path, so the match has to come from the drive name in path_text,
        // whatever its case.
        EXPECT_EQ(rowKeys(offMain([&] { return CatalogSearch::search(catalog, "label b"); })),
            std::vector<std::string> {"m2:B/x.r3d"});
    }

    // Flagged: a later open reads nothing, whatever the files hold by then.
    write(folder / "drives.json", R"({"late": {}})");
    const std::string laterLog = openAndImport(folder.path());
    EXPECT_EQ(laterLog.find("JSON"), std::string::npos) << laterLog;
    EXPECT_EQ(shell(database, "SELECT count(*) FROM drives WHERE drive_id = 'late';"), "0\n");
}

TEST(CatalogLegacyImport, MalformedFilesAreIgnoredWhole)
{
    struct Case {
        std::string what;
        std::optional<std::string> drivesJson;
        std::string catalogJson;
        std::string drives;
        std::string files;
    };
    const std::string goodDrives = R"({"d1": {"name": "One"}})";
    const std::string goodFiles = R"({"a.mov": {}})";
    // A legacy file is checked to its end before any of it is written, so the good d1 ahead of the
    // bad d2 leaves no row. The files are checked separately: a bad catalog-d1.json costs the file
    // rows but not the drive row.
    const std::vector<Case> cases = {
        {"no drives.json", std::nullopt, goodFiles, "0\n", "0\n"},
        {"drives.json an array", R"([{"name": "One"}])", goodFiles, "0\n", "0\n"},
        {"a drive that is not an object", R"({"d1": {"name": "One"}, "d2": "Two"})", goodFiles, "0\n", "0\n"},
        {"drives.json cut short", R"({"d1": {"name": "One"})", goodFiles, "0\n", "0\n"},
        {"drives.json with trailing text", goodDrives + " {}", goodFiles, "0\n", "0\n"},
        {"drives.json with a bad UTF-8 byte", "{\"d1\": {\"name\": \"\xFF\"}}", goodFiles, "0\n", "0\n"},
        {"a file entry that is not an object, after a good one", goodDrives, R"({"a.mov": {}, "b.mov": []})",
            "1\n", "0\n"},
        {"a catalog file that is not JSON", goodDrives, "a.mov", "1\n", "0\n"},
        {"good files", goodDrives, goodFiles, "1\n", "1\n"},
    };
    for (const Case& c : cases) {
        TemporaryDirectory folder;
        if (c.drivesJson) {
            write(folder / "drives.json", *c.drivesJson);
        }
        write(folder / "catalog-d1.json", c.catalogJson);
        const std::string log = openAndImport(folder.path());
        const std::string database = folder / "orvo-catalog.sqlite";
        EXPECT_EQ(shell(database, "SELECT count(*) FROM drives;"), c.drives) << c.what;
        EXPECT_EQ(shell(database, "SELECT count(*) FROM files;"), c.files) << c.what;
        // The flag is set after a failed read too, so later opens do not try again.
        EXPECT_EQ(shell(database, "SELECT value FROM meta WHERE key = 'json_migrated';"), "1\n") << c.what;
        EXPECT_NE(log.find("[CatalogDB] JSON import finished in 0s"), std::string::npos) << c.what << ":\n" << log;
    }
}

// A FIFO nobody writes to in place of a legacy file counts as a file that cannot be read:
// the catalog opens and the import finishes.
TEST(CatalogLegacyImport, AFifoInPlaceOfALegacyFileHoldsNothingUp)
{
    // Without a readable drives.json no drive is known and catalog-d1.json is not even opened;
    // without catalog-d1.json the drive stands with no files.
    const struct {
        const char* fifo;
        std::string drives;
    } cases[] = {{"drives.json", "0\n"}, {"catalog-d1.json", "1\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fifo);
        TemporaryDirectory folder;
        write(folder / "drives.json", R"({"d1": {"name": "One"}})");
        write(folder / "catalog-d1.json", R"({"a.mov": {}})");
        ASSERT_TRUE(plantFifo(folder / c.fifo));
        // Captured by value below, so a run that outlasts the wait holds no reference to the
        // locals of this loop.
        const std::string path = folder.path();
        // A plain open of a FIFO for reading blocks until something opens it for writing, so the
        // wait has a limit.
        ASSERT_TRUE(answerWithin([path] { return openAndImport(path); }, std::chrono::seconds(30)))
            << "the import is held up";
        const std::string database = folder / "orvo-catalog.sqlite";
        EXPECT_EQ(shell(database, "SELECT count(*) FROM drives;"), c.drives);
        EXPECT_EQ(shell(database, "SELECT count(*) FROM files;"), "0\n");
        EXPECT_EQ(shell(database, "SELECT value FROM meta WHERE key = 'json_migrated';"), "1\n");
    }
}

// Thousands of entries stream through in batches, while another process's write lock
// holds the import up long enough to watch the migrating flag.
TEST(CatalogLegacyImport, LargeCatalogStreamsInBatchesAndIsMigratingOnlyMeanwhile)
{
    TemporaryDirectory folder;
    prepareUnimportedCatalog(folder.path());
    const std::string database = folder / "orvo-catalog.sqlite";
    write(folder / "drives.json", R"({"big": {"name": "Big"}})");
    // With 5000 rows to a batch this takes commits after 5000 and 10000 rows and a last one for
    // the remaining 2000.
    constexpr int count = 12000;
    {
        std::ofstream out(folder / "catalog-big.json");
        out << "{";
        for (int i = 0; i < count; ++i) {
            out << (i ? ",\n" : "") << "\"Day " << i % 7 << "/clip" << i << ".mov\": {\"fileSize\": " << i
                << ", \"parentDirectory\": \"Day " << i % 7 << "\"}";
        }
        out << "}";
    }

    Subprocess writer({"sqlite3", database});
    // BEGIN IMMEDIATE takes the write lock at once, and the answer "locked" shows that it is held
    // before the catalog opens.
    writer.write("BEGIN IMMEDIATE; INSERT INTO meta VALUES('held', '1'); SELECT 'locked';\n");
    ASSERT_EQ(writer.readLine(std::chrono::seconds(10)), "locked");

    testing::internal::CaptureStderr();
    std::string log;
    {
        CatalogDatabase catalog(folder.path());
        // The import cannot write while the lock is held, so the flag stays up long enough for a
        // poll every 20 ms to see it.
        EXPECT_TRUE(eventually([&] { return catalog.isMigrating(); }, std::chrono::seconds(30), std::chrono::milliseconds(20)));
        writer.write("COMMIT;\n");
        EXPECT_EQ(writer.finish().exitStatus, 0);
        drainWriter(catalog);
        EXPECT_FALSE(catalog.isMigrating());
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(offMain([&] { return CatalogSearch::search(catalog, "clip11999"); }).size(), 1u);
    }

    EXPECT_NE(log.find("[CatalogDB] Imported 12000 rows for big\n"), std::string::npos) << log;
    // The sizes run from 0 to 11999 and add up to 11999 * 12000 / 2 = 71994000; i % 7 gives seven
    // folders.
    EXPECT_EQ(shell(database, "SELECT count(*), sum(file_size), count(DISTINCT parent_directory) FROM files"
                              " WHERE drive_id = 'big';"),
        "12000|71994000|7\n");
    expectFullTextMatchesFiles(database);
}

// The full-text table is refilled in one transaction: when the refill fails, readers
// keep the old rows instead of an empty table.
TEST(CatalogLegacyImport, FailedFullTextRebuildKeepsTheOldRows)
{
    TemporaryDirectory folder;
    prepareUnimportedCatalog(folder.path());
    const std::string database = folder / "orvo-catalog.sqlite";
    // Without a path_text column the refill's insert fails, by which time the old row may already
    // be deleted; the savepoint has to bring it back.
    shell(database, "DROP TABLE files_fts; CREATE TABLE files_fts (drive_id, relative_path, file_name);"
                    "INSERT INTO files_fts VALUES ('m3', 'old.mov', 'old.mov');");
    write(folder / "drives.json", R"({"d1": {}})");
    write(folder / "catalog-d1.json", R"({"a.mov": {}})");

    const std::string log = openAndImport(folder.path());

    EXPECT_NE(log.find("[CatalogDB] table files_fts has no column named path_text"), std::string::npos) << log;
    EXPECT_EQ(shell(database, "SELECT relative_path FROM files_fts;"), "old.mov\n");
    // The file rows were committed before the rebuild began, so its failure does not take them
    // back.
    EXPECT_EQ(shell(database, "SELECT relative_path FROM files WHERE drive_id = 'd1';"), "a.mov\n");
}

} // namespace
