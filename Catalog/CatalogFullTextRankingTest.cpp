#include "Catalog/CatalogFullTextRanking.h"

#include "Catalog/CatalogTestSupport.h"
#include "Catalog/CatalogWrites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

namespace {

using CatalogTestSupport::addDrive;
using CatalogTestSupport::addFile;
using CatalogTestSupport::offMain;
using CatalogTestSupport::shell;
using CatalogTestSupport::TestCatalog;

std::optional<std::vector<int64_t>> best(CatalogDatabase& catalog, const std::string& expression, int64_t count)
{
    return offMain([&] {
        return catalog.onRead(
            [&] { return CatalogFullTextRanking::bestRowids(catalog.currentConnection(), expression, count); });
    });
}

// The sqlite3 shell's own "ORDER BY bm25" over the same file.
std::vector<int64_t> shellRanked(const std::string& database, const std::string& expression, int64_t count)
{
    std::istringstream lines(shell(database,
        "SELECT rowid FROM files_fts WHERE files_fts MATCH '" + expression + "' ORDER BY bm25(files_fts) LIMIT "
            + std::to_string(count) + ";"));
    std::vector<int64_t> rowids;
    for (std::string line; std::getline(lines, line);) {
        rowids.push_back(std::stoll(line));
    }
    return rowids;
}

// Clip names of a few lengths in folders of a few depths: many rows share a score, so
// the order of equal scores counts, and a word in every row ranks them all. The sqlite3
// shell then writes full-text rows of its own, and removes some, as another program may:
// the token counts and totals bm25 reads change, and rowids leave gaps.
TEST(CatalogFullTextRanking, RanksAsBm25DoesAlsoAfterAnotherProgramWritesTheIndex)
{
    TestCatalog t;
    addDrive(t.catalog, "d1", "Vault");
    CatalogWrites::beginBulkImport(t.catalog);
    for (int i = 0; i < 3000; ++i) {
        std::string path = "Dailies/Day" + std::to_string(i % 30);
        for (int depth = 0; depth < i % 4; ++depth) {
            path += "/Cam " + std::to_string(depth);
        }
        path += "/Day" + std::to_string(i % 7) + "_C" + std::to_string(i) + (i % 5 ? ".mov" : " day take.wav");
        addFile(t.catalog, "d1", path, 1);
    }
    CatalogWrites::endBulkImport(t.catalog, "d1");
    const std::string database = t.catalog.path();
    shell(database,
        "DELETE FROM files_fts WHERE rowid % 97 = 0;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        " INSERT INTO files_fts(drive_id, relative_path, file_name, path_text)"
        " SELECT 'other', 'Other/day ' || i, 'day day ' || i, 'Other day day day ' || i FROM n;"
        "DELETE FROM files_fts WHERE rowid IN (SELECT rowid FROM files_fts ORDER BY rowid DESC LIMIT 50 OFFSET 100);");

    struct Case {
        std::string expression;
        int64_t count;
    };
    const std::vector<Case> cases = {
        {"day*", 10}, {"day*", 800}, {"day*", 100000}, // one phrase in every row
        {"d*", 500}, {"day* c*", 300}, {"cam* wav*", 50}, // several phrases
        {"c1234*", 5}, {"take*", 20}, {"other*", 1000}, // few rows, far apart
        {"take* wav*", 100}, {"c12* mov*", 40}, // each phrase once in every row, in few rows
        {"nothing*", 10},
    };
    for (const Case& c : cases) {
        const std::vector<int64_t> expected = shellRanked(database, c.expression, c.count);
        EXPECT_EQ(best(t.catalog, c.expression, c.count), expected) << c.expression << " " << c.count;
    }
    // An expression the index refuses leaves the ranking to the caller.
    EXPECT_EQ(best(t.catalog, "AND", 10), std::nullopt);
    EXPECT_EQ(best(t.catalog, "\"open", 10), std::nullopt);
}

} // namespace
