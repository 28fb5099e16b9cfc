// A scan killed outright (SIGKILL) at random moments: after every kill SQLite finds the
// catalog whole, every drive whose import had ended has exactly its full-text rows, and
// the rows of other drives are all there; afterwards a fresh open repairs what the
// kills left unfinished and a scan runs to its end. Twenty kills in four rounds of five,
// each round a case of its own on a catalog of its own, so that each fits a test's time
// on a busy machine with a sanitizer build.
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogScanner.h"
#include "Catalog/CatalogTestSupport.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/GeneratedTree.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>

namespace {

using CatalogTestSupport::shell;

// How far files and files_fts differ over the drives whose import had ended, those
// without a repair marker: "0|0|0" when they hold the same rows.
const std::string endedDrivesDiffer =
    "WITH pending AS (SELECT substr(key, length('fts_rebuild_pending:') + 1) FROM meta"
    "                 WHERE key LIKE 'fts_rebuild_pending:%'),"
    " f AS (SELECT drive_id, relative_path, file_name FROM files WHERE drive_id NOT IN pending),"
    " t AS (SELECT drive_id, relative_path, file_name FROM files_fts WHERE drive_id NOT IN pending)"
    " SELECT (SELECT count(*) FROM f) - (SELECT count(*) FROM t),"
    " (SELECT count(*) FROM (SELECT * FROM f EXCEPT SELECT * FROM t)),"
    " (SELECT count(*) FROM (SELECT * FROM t EXCEPT SELECT * FROM f));";

// The test child scans without ever holding when told to hold at item 0; it exits with
// 1 once the scan is over.
std::vector<std::string> scanChild(const std::string& catalogFolder, const std::string& root)
{
    return {CATALOG_SCANNER_TEST_CHILD, catalogFolder, root, "shuttle", "0"};
}

class CatalogCrashSafetyTest : public ::testing::TestWithParam<int> {};

TEST_P(CatalogCrashSafetyTest, ScanKilledAtRandomMoments)
{
    TemporaryDirectory folder;
    TemporaryDirectory tree;
    const int64_t items = GeneratedTree::make(tree.path(), 150, 100);
    const std::string database = folder / "orvo-catalog.sqlite";
    constexpr int keptFiles = 50;
    {
        CatalogDatabase catalog(folder.path());
        CatalogTestSupport::addDrive(catalog, "kept", "Archive");
        for (int i = 0; i < keptFiles; ++i) {
            CatalogTestSupport::addFile(catalog, "kept", "clip" + std::to_string(i) + ".mov", i);
        }
    }

    // The quicker of two whole scans sets the span the kills are spread over, from the
    // child's start (the catalog's open) to a little past the scan's end: one scan slowed
    // by a busy moment would spread most kills past the end of the scans that follow.
    auto span = std::chrono::microseconds::max();
    for (int i = 0; i < 2; ++i) {
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(Subprocess(scanChild(folder.path(), tree.path())).finish().exitStatus, 1);
        span = std::min(span, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started));
    }

    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int64_t> moment(0, span.count() * 6 / 5);
    int kills = 0;
    int unfinishedImports = 0; // kills that left the scanned drive's import unfinished
    // Five kills at least, and on until one has fallen inside an import; the cap on runs
    // only keeps a broken scan from running the test forever.
    constexpr int wantedKills = 5;
    for (int run = 0; (kills < wantedKills || unfinishedImports == 0) && run < 8 * wantedKills; ++run) {
        Subprocess child(scanChild(folder.path(), tree.path()));
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        ASSERT_EQ(kill(child.pid(), SIGKILL), 0);
        const int status = child.finish().exitStatus;
        if (status == 128 + SIGKILL) {
            ++kills;
        } else {
            ASSERT_EQ(status, 1) << "the scan ended on its own before the kill";
        }
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(shell(database, "PRAGMA integrity_check;"), "ok\n");
        ASSERT_EQ(shell(database, endedDrivesDiffer), "0|0|0\n");
        ASSERT_EQ(shell(database, "SELECT count(*) FROM files WHERE drive_id = 'kept';"),
            std::to_string(keptFiles) + "\n");
        unfinishedImports += shell(database, "SELECT count(*) FROM meta WHERE key = 'fts_rebuild_pending:shuttle';") == "1\n";
    }
    std::printf("a whole scan took %lld ms; %d kills, %d of them in the middle of an import\n",
        static_cast<long long>(span.count() / 1000), kills, unfinishedImports);
    EXPECT_GE(kills, wantedKills);
    EXPECT_GT(unfinishedImports, 0) << "no kill fell inside an import";

    {
        CatalogDatabase catalog(folder.path());
        EXPECT_EQ(CatalogScanner::scanVolume(catalog, "shuttle", tree.path(), CatalogScanner::CountHandler {}),
            CatalogScanner::ScanOutcome::scanned);
        CatalogTestSupport::drainWriter(catalog);
    }
    CatalogTestSupport::expectFullTextMatchesFiles(database);
    EXPECT_EQ(shell(database,
                  "SELECT count(*) FROM files WHERE drive_id = 'shuttle';"
                  "SELECT count(*) FROM files WHERE drive_id = 'kept';"
                  "SELECT count(*) FROM meta WHERE key LIKE 'fts_rebuild_pending:%';"),
        std::to_string(items) + "\n" + std::to_string(keptFiles) + "\n0\n");
}

INSTANTIATE_TEST_SUITE_P(FourRounds, CatalogCrashSafetyTest, ::testing::Range(0, 4));

} // namespace
