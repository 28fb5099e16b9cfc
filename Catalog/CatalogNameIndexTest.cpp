#include "Catalog/CatalogNameIndex.h"

#include "Catalog/CatalogSearch.h"
#include "Catalog/CatalogTestSupport.h"
#include "Catalog/CatalogWrites.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using CatalogTestSupport::addDrive;
using CatalogTestSupport::addFile;
using CatalogTestSupport::drainWriter;
using CatalogTestSupport::offMain;
using CatalogTestSupport::rowKeys;
using CatalogTestSupport::TestCatalog;
using Found = std::vector<std::string>;

Found find(CatalogDatabase& catalog, const std::string& query)
{
    return rowKeys(offMain([&] { return CatalogSearch::search(catalog, query); }));
}

TEST(CatalogNameIndex, MatchExpressionsHoldTheirTrigramsOnceAndALongTextsEveryThird)
{
    EXPECT_EQ(CatalogNameIndex::matchExpression("A001"), "\"A00\" AND \"001\"");
    EXPECT_EQ(CatalogNameIndex::matchExpression("aaaa"), "\"aaa\"");
    EXPECT_EQ(CatalogNameIndex::matchExpression("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(CatalogNameIndex::matchExpression("caf\u00e9"), "\"caf\" AND \"af\u00e9\"");
    EXPECT_EQ(CatalogNameIndex::matchExpression("ab"), std::nullopt);
    EXPECT_EQ(CatalogNameIndex::matchExpression("\u00e9\u00e9"), std::nullopt);
    EXPECT_EQ(CatalogNameIndex::matchExpression("ab\xff"), std::nullopt);
    // Twelve trigrams, each one; thirteen, every third and the last.
    EXPECT_EQ(CatalogNameIndex::matchExpression("abcdefghijklmn"),
        "\"abc\" AND \"bcd\" AND \"cde\" AND \"def\" AND \"efg\" AND \"fgh\" AND \"ghi\" AND \"hij\" AND \"ijk\""
        " AND \"jkl\" AND \"klm\" AND \"lmn\"");
    EXPECT_EQ(CatalogNameIndex::matchExpression("abcdefghijklmno"),
        "\"abc\" AND \"def\" AND \"ghi\" AND \"jkl\" AND \"mno\"");
    EXPECT_EQ(CatalogNameIndex::matchExpression("DJI_20240506104819_0217_D.MP4"),
        "\"DJI\" AND \"_20\" AND \"240\" AND \"506\" AND \"104\" AND \"819\" AND \"_02\" AND \"17_\" AND \"D.M\""
        " AND \"MP4\"");
}

// A text is looked up by its rarest trigrams, as few as propose few rows, and is still
// found wherever it is.
TEST(CatalogNameIndex, RareTrigramsStandForTheText)
{
    TestCatalog t;
    addDrive(t.catalog, "d1", "Shuttle");
    CatalogWrites::beginBulkImport(t.catalog);
    for (int i = 0; i < 1500; ++i) {
        addFile(t.catalog, "d1", "DCIM/DJI_" + std::to_string(10000 + i) + "_D.MP4", 1);
    }
    addFile(t.catalog, "d1", "DCIM/DJI_zq9_D.MP4", 1);
    CatalogWrites::endBulkImport(t.catalog, "d1");

    const auto expression = [&](const std::string& text) {
        return offMain([&] {
            return t.catalog.onRead([&] { return CatalogNameIndex::selectiveMatchExpressionUnlocked(t.catalog, text); });
        });
    };
    // A trigram in one row, the first of four, stands for the text; so does the rarest of
    // a name otherwise common ("234" lies in two rows), where every third trigram would
    // step over all 1,500 rows of "DJI" and "MP4".
    EXPECT_EQ(expression("DJI_zq9_D.MP4"), "\"I_z\"");
    EXPECT_EQ(expression("DJI_11234_D.MP4"), "\"234\"");
    // Trigrams that all lie in the same rows are all named, as nothing tells them apart.
    const auto named = [](const std::string& expression) {
        std::set<std::string> trigrams;
        for (size_t start = 0;;) {
            const size_t at = expression.find(" AND ", start);
            trigrams.insert(expression.substr(start, at - start));
            if (at == std::string::npos) {
                return trigrams;
            }
            start = at + 5;
        }
    };
    EXPECT_EQ(named(*expression("_D.MP4")), named(*CatalogNameIndex::matchExpression("_D.MP4")));
    EXPECT_EQ(find(t.catalog, "DJI_zq9_D.MP4"), (Found {"d1:DCIM/DJI_zq9_D.MP4"}));
    EXPECT_EQ(find(t.catalog, "dji_11234_d.mp4"), (Found {"d1:DCIM/DJI_11234_D.MP4"}));
}

// Rows another program writes the plain way (the sqlite3 shell here: inserts, renames,
// deletes, replaces, a drive's root with a name of its own) are found by what their
// paths and names hold, and rows renamed or deleted are no longer found.
TEST(CatalogNameIndex, PlainWritesOfAnotherProgramAreFound)
{
    TestCatalog t;
    addDrive(t.catalog, "d1", "Shuttle");
    addFile(t.catalog, "d1", "Day1", std::nullopt, true);
    addFile(t.catalog, "d1", "Day1/A001_C003.mov", 10);
    EXPECT_EQ(t.catalog.meta(CatalogNameIndex::completeFlag), "1");
    t.sql("INSERT INTO files(drive_id, relative_path, file_name, parent_directory, file_size, is_directory, reachable)"
          " VALUES ('d1', 'Day1/B002_C007.mov', 'B002_C007.mov', 'Day1', 5, 0, 1),"
          " ('d1', 'Day1/old.mov', 'old.mov', 'Day1', 5, 0, 1),"
          " ('d1', 'Day1/gone.wav', 'gone.wav', 'Day1', 5, 0, 1),"
          " ('d1', '.', 'Root Of Shuttle', '', NULL, 1, 1);"
          "UPDATE files SET relative_path = 'Day1/renamed.mov', file_name = 'renamed.mov'"
          " WHERE relative_path = 'Day1/old.mov';"
          "DELETE FROM files WHERE relative_path = 'Day1/gone.wav';"
          "INSERT OR REPLACE INTO files(drive_id, relative_path, file_name, parent_directory, file_size, reachable)"
          " VALUES ('d1', 'Day1/A001_C003.mov', 'A001_C003.mov', 'Day1', 11, 1);");
    EXPECT_EQ(find(t.catalog, "C007"), (Found {"d1:Day1/B002_C007.mov"}));
    EXPECT_EQ(find(t.catalog, "renamed"), (Found {"d1:Day1/renamed.mov"}));
    EXPECT_EQ(find(t.catalog, "old.mov"), Found {});
    EXPECT_EQ(find(t.catalog, "gone"), Found {});
    EXPECT_EQ(find(t.catalog, "root of"), (Found {"d1:."}));
    EXPECT_EQ(find(t.catalog, "y1/A001_C"), (Found {"d1:Day1/A001_C003.mov"}));
}

// A trigger dropped or changed by hand lets writes pass the index by; the next open
// notices, puts the catalog's own trigger back and fills the index again.
TEST(CatalogNameIndex, AnOpenRepairsAnIndexThatMissedWrites)
{
    const std::pair<const char*, const char*> cases[] = {
        {"dropped", "DROP TRIGGER files_trigram_insert;"},
        {"changed", "DROP TRIGGER files_trigram_insert;"
                    "CREATE TRIGGER files_trigram_insert AFTER INSERT ON files BEGIN SELECT 1; END;"},
    };
    for (const auto& [what, tampering] : cases) {
        TestCatalog t;
        addDrive(t.catalog, "d1", "Shuttle");
        addFile(t.catalog, "d1", "kept.mov", 1);
        t.sql(std::string(tampering)
            + "INSERT INTO files(drive_id, relative_path, file_name, parent_directory, reachable)"
              " VALUES ('d1', 'unseen.mov', 'unseen.mov', '', 1);");
        CatalogDatabase reopened(t.folder.path());
        drainWriter(reopened);
        EXPECT_EQ(reopened.meta(CatalogNameIndex::completeFlag), "1") << what;
        EXPECT_EQ(t.sql("SELECT count(*) FROM files_trigram_pending;"), "0\n") << what;
        EXPECT_EQ(find(reopened, "unseen"), (Found {"d1:unseen.mov"})) << what;
        EXPECT_EQ(find(reopened, "kept"), (Found {"d1:kept.mov"})) << what;
        t.sql("INSERT INTO files(drive_id, relative_path, file_name, parent_directory, reachable)"
              " VALUES ('d1', 'later.mov', 'later.mov', '', 1);");
        EXPECT_EQ(find(reopened, "later"), (Found {"d1:later.mov"})) << what;
    }
}

// A write that makes much of the index leaves it in one segment, which each trigram
// lookup seeks once instead of once a segment: the fill that builds it for rows already
// in the catalog, and a drain of rows that grow it by a quarter or more.
TEST(CatalogNameIndex, AWriteThatMakesMuchOfTheIndexLeavesItInOneSegment)
{
    // Clips of a feature's days, in paths long enough that 30,000 of them fill several.
    const std::string clips
        = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 29999),"
          " clips AS (SELECT 'Feature/Footage/Day' || (i / 500) || '_2024-04-' || (i % 30) || '/A_CAM/A' || (i / 100)"
          " || 'R' || (i % 1000) AS folder, 'A' || i || 'C' || (i % 97) || '_240402_M' || (i % 1000) || '.mxf'"
          " AS name FROM n)"
          " INSERT INTO files(drive_id, relative_path, file_name, parent_directory, reachable)"
          " SELECT 'd1', folder || '/' || name, name, folder, 1 FROM clips;";
    const std::pair<const char*, std::string> cases[] = {
        {"filled", "DROP TRIGGER files_trigram_insert;" + clips},
        {"drained", clips},
    };
    for (const auto& [how, writes] : cases) {
        TestCatalog t;
        addDrive(t.catalog, "d1", "Shuttle");
        t.sql(writes);
        CatalogDatabase reopened(t.folder.path());
        drainWriter(reopened);
        EXPECT_EQ(reopened.meta(CatalogNameIndex::completeFlag), "1") << how;
        EXPECT_EQ(t.sql("SELECT count(*) FROM files_trigram_pending;"), "0\n") << how;
        EXPECT_EQ(t.sql("SELECT count(DISTINCT segid) FROM files_trigram_idx;"), "1\n") << how;
        EXPECT_EQ(find(reopened, "A12345C26_240402_M345.mxf"),
            (Found {"d1:Feature/Footage/Day24_2024-04-15/A_CAM/A123R345/A12345C26_240402_M345.mxf"}))
            << how;
    }
}

} // namespace
