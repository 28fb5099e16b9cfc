#include "Catalog/CatalogSearch.h"

#include "Catalog/CatalogTestSupport.h"
#include "Catalog/CatalogWrites.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>

namespace {

using namespace CatalogSearch;
using CatalogTestSupport::addDrive;
using CatalogTestSupport::addFile;
using CatalogTestSupport::expectFullTextMatchesFiles;
using CatalogTestSupport::offMain;
using CatalogTestSupport::rowKeys;
using CatalogTestSupport::TestCatalog;

TEST(CatalogSearch, MatchExpressions)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"day-2 clip", "day* 2* clip*"},
        {"\"quoted\" (x):^y*", "quoted* x* y*"},
        {"a_b.c/d", "a* b* c* d*"},
        {"o'neil, jr", "oneil* jr*"},
        {"\u00C9t\u00E9\u3000\u65E5\u672C", "\u00C9t\u00E9* \u65E5\u672C*"},
        {"clip AND take", "clip* AND* take*"}, // operators pass through and make it invalid
        {"!?", std::nullopt},
        {"-_./", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [query, expression] : cases) {
        EXPECT_EQ(ftsMatchQuery(query), expression) << query;
    }
}

TEST(CatalogSearch, RelevanceScores)
{
    struct Case {
        FileRow row;
        std::string query;
        int score;
    };
    const auto row = [](std::string path, bool isDir, bool reachable) {
        const size_t slash = path.rfind('/');
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        return FileRow {
            "d1", std::move(path), std::move(name), std::nullopt, isDir, std::nullopt, reachable, std::nullopt};
    };
    const std::vector<Case> cases = {
        {row("Clip", true, true), "clip", 137}, // folder, equal name, root, reachable
        {row("A/B/Clip001.mov", false, true), "clip", 75}, // prefix, path, depth 3
        {row("xclipx", false, false), "CLIP", 49}, // contains, root
        {row("clip/other.mov", false, false), "clip", 18}, // path only, depth 2
        {row("CLIP.MOV", false, true), "clip.mov", 122},
        // Names written by macOS are decomposed; both forms of a letter are one letter.
        {row("cafe\u0301.mov", false, true), "caf\u00e9.mov", 122},
        {row("CAFE\u0301.MOV", false, true), "caf\u00e9.mov", 122},
        {row("Caf\u00e9.mov", false, true), "cafe\u0301.mov", 122},
        {row("a/b/c/d/e/f/x.mov", false, true), "zz", 4}, // depth 7
        {row("a/b/c/d/e/f/g/h/x.mov", false, true), "zz", 3}, // depth 9 adds nothing
        {row("A//b", false, false), "zz", 6}, // empty components do not count
        {row("", false, false), "zz", 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relevanceScore(c.row, c.query), c.score) << c.row.relativePath << " for " << c.query;
    }
}

// Two drives, one connected and one not, with names that tell the passes apart.
struct SearchFixture : TestCatalog {
    SearchFixture()
    {
        addDrive(catalog, "d1", "Shuttle A");
        addDrive(catalog, "d2", "Archive", false);
        addFile(catalog, "d1", "Clip", std::nullopt, true);
        addFile(catalog, "d1", "A", std::nullopt, true);
        addFile(catalog, "d1", "A/B", std::nullopt, true);
        addFile(catalog, "d1", "A/B/Clip001.mov", 1);
        addFile(catalog, "d1", "A/clip002.MOV", 1, false, false);
        addFile(catalog, "d1", "alpha.mov", 1);
        addFile(catalog, "d1", "Beta.mov", 1);
        addFile(catalog, "d1", "Orbit.mov", 1);
        addFile(catalog, "d1", "100%_done.txt", 1);
        addFile(catalog, "d1", "100 percent done.txt", 1);
        addFile(catalog, "d1", "back\\slash.txt", 1);
        addFile(catalog, "d1", "backslash.txt", 1);
        addFile(catalog, "d1", "!?.txt", 1);
        addFile(catalog, "d2", "Clip_old.mov", 1);
        addFile(catalog, "d2", "gone.mov", 1, false, false);
        addFile(catalog, "nodrive", "clip.mov", 1); // no drive row: never found
        expectFullTextMatchesFiles(catalog.path());
    }

    std::vector<std::string> find(const std::string& query, std::optional<std::string> driveId = std::nullopt,
        std::optional<std::set<std::string>> driveIds = std::nullopt, SearchScopeFilter scope = SearchScopeFilter::all,
        int64_t limit = 500)
    {
        return rowKeys(offMain([&] { return search(catalog, query, driveId, driveIds, scope, limit); }));
    }
};

using Found = std::vector<std::string>;

TEST(CatalogSearch, ScopesFiltersAndLimits)
{
    SearchFixture f;
    const Found clip = {"d1:Clip", "d2:Clip_old.mov", "d1:A/B/Clip001.mov", "d1:A/clip002.MOV"};
    EXPECT_EQ(f.find("clip"), clip);
    EXPECT_EQ(f.find(" CLIP\n"), clip);
    EXPECT_EQ(f.find("clip", std::nullopt, std::nullopt, SearchScopeFilter::onlineOnly),
        (Found {"d1:Clip", "d1:A/B/Clip001.mov"}));
    EXPECT_EQ(
        f.find("clip", std::nullopt, std::nullopt, SearchScopeFilter::offlineDrivesOnly), (Found {"d2:Clip_old.mov"}));
    EXPECT_EQ(f.find("clip", "d2"), (Found {"d2:Clip_old.mov"}));
    EXPECT_EQ(f.find("clip", std::nullopt, std::set<std::string> {"d1"}),
        (Found {"d1:Clip", "d1:A/B/Clip001.mov", "d1:A/clip002.MOV"}));
    EXPECT_EQ(f.find("clip", std::nullopt, std::set<std::string> {"d2", "d1"}), clip);
    EXPECT_EQ(f.find("clip", std::nullopt, std::set<std::string> {}), Found {});
    EXPECT_EQ(f.find("clip", "d1", std::set<std::string> {"d2"}), Found {});
    EXPECT_EQ(
        f.find("clip", std::nullopt, std::nullopt, SearchScopeFilter::all, 2), (Found {"d1:Clip", "d2:Clip_old.mov"}));
    EXPECT_EQ(f.find("clip", std::nullopt, std::nullopt, SearchScopeFilter::all, 0), Found {});
    EXPECT_EQ(f.find("clip", std::nullopt, std::nullopt, SearchScopeFilter::all, -1), Found {});
}

TEST(CatalogSearch, QueryTextIsTakenLiterally)
{
    SearchFixture f;
    const std::vector<std::pair<std::string, Found>> cases = {
        {" c ", {}}, // under two characters
        {"%_", {"d1:100%_done.txt"}}, // LIKE wildcards match themselves
        {"k\\s", {"d1:back\\slash.txt"}}, // and so does the escape character
        {"!?", {"d1:!?.txt"}}, // no full-text words: the substring pass alone
        {"OR", {"d1:Orbit.mov"}}, // an invalid full-text expression: the same
        {"or", {"d1:Orbit.mov"}},
    };
    for (const auto& [query, found] : cases) {
        EXPECT_EQ(f.find(query), found) << query;
    }
}

TEST(CatalogSearch, TiesGoByNameThenPathIgnoringCase)
{
    SearchFixture f;
    addFile(f.catalog, "d1", "Y/dup.mov", 1);
    addFile(f.catalog, "d1", "x/dup.mov", 1);
    EXPECT_EQ(f.find(".mov"),
        (Found {"d1:alpha.mov", "d1:Beta.mov", "d2:Clip_old.mov", "d1:Orbit.mov", "d1:x/dup.mov", "d1:Y/dup.mov",
            "d1:A/B/Clip001.mov", "d2:gone.mov", "d1:A/clip002.MOV"}));
}

TEST(CatalogSearch, ADriveNameMakesEveryFileOfThatDriveACandidate)
{
    SearchFixture f;
    const Found found = f.find("shuttle");
    EXPECT_EQ(found.size(), 13u);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()).size(), found.size());
    for (const std::string& id : found) {
        EXPECT_TRUE(id.starts_with("d1:")) << id;
    }
}

TEST(CatalogSearch, RowsAreKeyedByDriveAndPathEvenWhenTheyHoldABar)
{
    TestCatalog t;
    for (const char* id : {"p", "p|q"}) {
        addDrive(t.catalog, id, "Drive");
    }
    addFile(t.catalog, "p", "q|pipe.mov", 1);
    addFile(t.catalog, "p|q", "pipe.mov", 1);
    const auto rows = offMain([&] { return search(t.catalog, "pipe"); });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id(), rows[1].id());
    EXPECT_NE(rows[0].driveId, rows[1].driveId);
}

// The pages the catalog's read connection fetches (from its cache or the file) while a
// search runs: the work SQLite does, whatever the machine's speed.
int64_t pagesRead(CatalogDatabase& catalog, const std::string& query, std::vector<std::string>& found, int64_t limit = 500)
{
    return offMain([&] {
        const auto fetched = [&] {
            return catalog.onRead([&] {
                int64_t total = 0;
                for (const int counter : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS}) {
                    int current = 0;
                    int highest = 0;
                    sqlite3_db_status(catalog.currentConnection(), counter, &current, &highest, 0);
                    total += current;
                }
                return total;
            });
        };
        const int64_t before = fetched();
        found = rowKeys(search(catalog, query, std::nullopt, std::nullopt, SearchScopeFilter::all, limit));
        return fetched() - before;
    });
}

// 20,000 drone clips in day folders, and one with an accented word.
constexpr int dailiesClips = 20000;
void addDailies(CatalogDatabase& catalog)
{
    addDrive(catalog, "d1", "Vault");
    CatalogWrites::beginBulkImport(catalog);
    for (int i = 0; i < dailiesClips; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "Dailies/Day%03d/DJI_%05d_%c.MP4", i % 200, i, i % 3 ? 'D' : 'S');
        addFile(catalog, "d1", path, 1);
    }
    addFile(catalog, "d1", "Dailies/Day007/DJI_00042 \u00e9t\u00e9.MP4", 1);
    CatalogWrites::endBulkImport(catalog, "d1");
}

// Every row's path holds words starting with "d" (the folders and the camera's suffix),
// so a full-text term "d*" matches the whole catalog and, ranked, reads its every word
// starting with "d". A one-letter word of an exact clip name costs about what the name
// without it costs, and still narrows the answer as the full-text index would.
TEST(CatalogSearch, ShortWordsOfAClipNameReadLittleMoreThanTheNameWithoutThem)
{
    TestCatalog t;
    addDailies(t.catalog);

    struct Case {
        std::string query;
        std::string withoutShortWords;
        Found found;
    };
    // Each text holds a trigram in no path (a blank), so the substring search ends at once
    // for both and the pages compared are the full-text pass's. The first is the clip's
    // name as the full-text pass takes it ("DJI* 00041* D* MP4*").
    const std::vector<Case> cases = {
        {"DJI 00041 D MP4", "DJI 00041 MP4", {"d1:Dailies/Day041/DJI_00041_D.MP4"}},
        // The text as typed is not in the path; the words are, one of them in another part.
        {"D 00041 MP4", "00041 MP4", {"d1:Dailies/Day041/DJI_00041_D.MP4"}},
        // "S" is in the name's words; "x" in none.
        {"S 00042 dji", "00042 dji", {"d1:Dailies/Day042/DJI_00042_S.MP4"}},
        {"x 00042 dji", "00042 dji", {}},
        // The index compares without accents: "e" finds "\u00e9t\u00e9".
        {"e 00042 dji", "00042 dji", {"d1:Dailies/Day007/DJI_00042 \u00e9t\u00e9.MP4"}},
    };
    for (const Case& c : cases) {
        Found found;
        Found without;
        const int64_t withShort = pagesRead(t.catalog, c.query, found);
        const int64_t withoutShort = pagesRead(t.catalog, c.withoutShortWords, without);
        EXPECT_EQ(found, c.found) << c.query;
        EXPECT_LE(withShort, withoutShort + withoutShort / 2) << c.query << " against " << c.withoutShortWords;
    }
}

// Sound takes named by person, take and date: each take number is in 1,200 rows, each
// person in 1,000, each date in 120, and every name once. A take's name is found by its
// words together, not by checking the rows of its take number one by one, each of which
// reads a page at least.
TEST(CatalogSearch, ATakeNamedByPersonTakeAndDateReadsFewerPagesThanItsTakeNumberHasRows)
{
    TestCatalog t;
    addDrive(t.catalog, "d1", "Sound");
    const char* const people[] = {"Priya", "Jane", "Marcus", "Lena", "Tomas", "Aiko", "Omar", "Sofia", "Dev", "Kwame",
        "Ines", "Yuki"};
    CatalogWrites::beginBulkImport(t.catalog);
    for (int i = 0; i < 12000; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "Sound/Day%03d/%s_Take%02d_%04d.wav", i / 120, people[i % 12],
            1 + i / 12 % 10, 101 + i / 120);
        addFile(t.catalog, "d1", path, 1);
    }
    CatalogWrites::endBulkImport(t.catalog, "d1");

    for (const std::string query : {"Priya_Take07_0128", "priya take07 0128"}) {
        Found found;
        const int64_t pages = pagesRead(t.catalog, query, found, 100);
        EXPECT_EQ(found, Found {"d1:Sound/Day027/Priya_Take07_0128.wav"}) << query;
        EXPECT_LT(pages, 1200) << query;
    }
}

// A word in every row ranks every row by bm25, which needs each row's token count:
// looked up row by row, that is a walk down the sizes table for each, several pages a
// row; read in step with the matches, a page holds the counts of hundreds of rows. The
// whole search, its substring pass and the joins of its best rows included, then reads
// fewer pages than it ranks rows.
TEST(CatalogSearch, RankingAWordOfEveryRowReadsFewerPagesThanItRanksRows)
{
    TestCatalog t;
    addDailies(t.catalog);
    for (const std::string query : {"Dailies", "dji mp4"}) {
        Found found;
        const int64_t pages = pagesRead(t.catalog, query, found, 100);
        EXPECT_EQ(found.size(), 100u) << query;
        EXPECT_LT(pages, dailiesClips) << query;
    }
}

} // namespace
