#include "Catalog/CatalogScanner.h"

#include "Catalog/CatalogItemRule.h"
#include "Catalog/CatalogTestSupport.h"
#include "Catalog/CatalogWrites.h"
#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/GeneratedTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using CatalogScanner::ScanOutcome;
using CatalogTestSupport::addDrive;
using CatalogTestSupport::expectFullTextMatchesFiles;
using CatalogTestSupport::ManualClock;
using CatalogTestSupport::TestCatalog;

void makeFile(const std::string& path, std::string_view bytes = "")
{
    ASSERT_TRUE(Files::createDirectories(fs::path(path).parent_path())) << path;
    ASSERT_TRUE(Files::atomicReplace(path, bytes)) << path;
}

struct ScanRun {
    ScanOutcome outcome = ScanOutcome::unreadable;
    std::vector<ScanProgress> reports;
};

// Scans into drive "d1" and keeps every progress report; `onReport` sees each one as it comes.
ScanRun scan(CatalogDatabase& catalog, const std::string& root, const CatalogScanner::PauseHandler& pause = {},
    const CatalogScanner::CancelHandler& cancel = {},
    const std::function<void(const ScanProgress&)>& onReport = {})
{
    ScanRun run;
    run.outcome = CatalogScanner::scanVolume(catalog, "d1", root, [&](const ScanProgress& progress) {
        run.reports.push_back(progress);
        if (onReport) {
            onReport(progress);
        }
    }, pause, cancel);
    return run;
}

std::string lastScanAt(const TestCatalog& t) { return t.sql("SELECT quote(last_scan_at) FROM drives WHERE drive_id='d1';"); }
int64_t fileCount(const TestCatalog& t) { return std::stoll(t.sql("SELECT count(*) FROM files;")); }

// "path<TAB>is_directory<TAB>size<TAB>mtime" of every row the scan should make, as find(1)
// sees the tree: hidden and excluded items pruned, packages listed but not entered,
// links listed and not followed, only folders, files and links.
std::string findRows(const std::string& root)
{
    std::vector<std::string> argv = {"find", root + "/", "-mindepth", "1", "(", "-name", ".*", "-o", "-iname",
        "lost+found", ")", "-prune", "-o", "-type", "d", "("};
    for (const char* extension : {"app", "bundle", "framework", "kext", "pkg", "mpkg", "dmg", "sparseimage",
             "sparsebundle", "iso"}) {
        if (argv.back() != "(") {
            argv.push_back("-o");
        }
        argv.insert(argv.end(), {"-iname", std::string("*.") + extension});
    }
    const std::string format = "%P\\t%y\\t%s\\t%T@\\n";
    argv.insert(argv.end(), {")", "-prune", "-printf", format, "-o", "(", "-type", "d", "-o", "-type", "f", "-o",
        "-type", "l", ")", "-printf", format});
    const auto found = Subprocess::run(argv);
    EXPECT_EQ(found.exitStatus, 0) << found.err;

    std::vector<std::string> rows;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string path, type, size, seconds;
        std::getline(fields, path, '\t');
        std::getline(fields, type, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, seconds, '\t');
        // find prints nanoseconds; the catalog keeps microseconds.
        const std::string micros = seconds.substr(0, seconds.find('.') + 7);
        rows.push_back(path + "\t" + (type == "d" ? "1\tNULL" : "0\t" + size) + "\t" + micros);
    }
    std::sort(rows.begin(), rows.end());
    std::string text;
    for (const auto& row : rows) {
        text += row + "\n";
    }
    return text;
}

const std::string catalogRows = "SELECT relative_path || char(9) || is_directory || char(9) || quote(file_size)"
                                " || char(9) || printf('%.6f', mtime) FROM files ORDER BY relative_path;";

TEST(CatalogScanner, RecordsWhatFindSeesAndNeverLeavesTheTree)
{
    TestCatalog t;
    TemporaryDirectory outside;
    makeFile(outside / "secret/never.mov");
    TemporaryDirectory tree;
    const int64_t generated = GeneratedTree::make(tree.path(), 12, 100);
    makeFile(tree / "a.mov", "12345");
    for (const char* skipped : {".hidden.mov", ".hiddenDir/x.mov", ".Spotlight-V100/Store", ".DS_Store",
             ".orvo-trash/gone.mov", ".orvo-speed-test-1", ".__orvo_part", "lost+found/x", "f0/LOST+FOUND/y",
             "Movie.app/Contents/MacOS/x", "Backup.SparseBundle/bands/0", "f1/disk.DMG/inner"}) {
        makeFile(tree / skipped);
    }
    ASSERT_EQ(symlink((outside / "secret").c_str(), (tree / "LinkedFolder").c_str()), 0);
    ASSERT_EQ(symlink("a.mov", (tree / "f0/link.mov").c_str()), 0);
    ASSERT_EQ(symlink("missing", (tree / "Dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((tree / "pipe.mov").c_str(), 0600), 0);
    // Scanned through a link to the tree: paths stay relative to the root all the same.
    TemporaryDirectory links;
    ASSERT_EQ(symlink(tree.path().c_str(), (links / "Volume").c_str()), 0);

    addDrive(t.catalog, "d1", "Shuttle");
    ManualClock clock(1715000000);
    const ScanRun first = scan(t.catalog, links / "Volume");
    EXPECT_EQ(first.outcome, ScanOutcome::scanned);
    const std::string expected = findRows(tree.path());
    EXPECT_EQ(t.sql(catalogRows), expected);
    // The generated tree, a.mov, three links and three packages; nothing below them.
    EXPECT_EQ(fileCount(t), generated + 7);
    EXPECT_EQ(first.reports.back().count, generated + 7);
    EXPECT_EQ(t.sql("SELECT file_name || '|' || parent_directory || '|' || last_seen_at || '|' || reachable"
                    " FROM files WHERE relative_path IN ('a.mov', 'f0/f10/clip3.mov', 'Movie.app') ORDER BY 1;"),
        "Movie.app||2024-05-06T12:53:20Z|1\n"
        "a.mov||2024-05-06T12:53:20Z|1\n"
        "clip3.mov|f0/f10|2024-05-06T12:53:20Z|1\n");
    EXPECT_EQ(lastScanAt(t), "'2024-05-06T12:53:20Z'\n");
    expectFullTextMatchesFiles(t.catalog.path());

    // A rescan adds and refreshes rows but never drops the rows of items gone since.
    ASSERT_EQ(unlink((tree / "a.mov").c_str()), 0);
    clock.set(1715000600);
    EXPECT_EQ(scan(t.catalog, tree.path()).outcome, ScanOutcome::scanned);
    EXPECT_EQ(t.sql("SELECT last_seen_at, count(*) FROM files GROUP BY 1 ORDER BY 1;"),
        "2024-05-06T12:53:20Z|1\n2024-05-06T13:03:20Z|" + std::to_string(generated + 6) + "\n");
}

// The excluded names in any case, ASCII or not: some non-ASCII letters lower to ASCII
// ones (the Kelvin sign to "k", the dotted capital I to "i" and a combining dot).
TEST(CatalogScanner, ExcludedNamesAreMatchedInLowerCase)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"lost+found", true},
        {"LOST+FOUND", true},
        {".DS_Store", true},
        {".Spotlight-V100", true},
        {".PKInstallSandboxManager", true},
        {".p\xE2\x84\xAAinstallsandboxmanager", true}, // Kelvin sign
        {".orvo-speed-test-123", true},
        {".ORVO-SPEED-TEST-" + std::string(80, 'x'), true},
        {".__Orvo.tmp", true},
        {".__orvo\xC3\xA9t\xC3\xA9", true},
        {"lost+found2", false},
        {"Lost and Found", false},
        {".orvo-speed-tes", false},
        {"\xC4\xB0", false},
        {"clip.MOV", false},
        {std::string(100, 'A'), false},
    };
    for (const auto& [name, excluded] : cases) {
        EXPECT_EQ(CatalogScanner::isExcludedName(name), excluded) << name;
    }
}

TEST(CatalogScanner, NamesThatCannotBecomeSafeCatalogPathsAreSkipped)
{
    TestCatalog t;
    TemporaryDirectory tree;
    for (const char* name : {"good.mov", "ünïcødé.mov", "a\\b.mov", "x\\y/z.mov",
             "up\\..\\..\\escape.mov", "trail\\", "mid\\.\\x.mov", "double\\\\slash.mov", "dots\\..\\/inner.mov",
             "bad\xff.mov", "bad\xfe/inner.mov"}) {
        makeFile(tree / name);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(scan(t.catalog, tree.path()).outcome, ScanOutcome::scanned);
    // One line for the whole scan; a skipped folder's contents are neither walked nor counted.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "[CatalogDB] Scan skipped 9 items whose name holds a backslash, \"..\", NUL or invalid UTF-8\n");
    EXPECT_EQ(t.sql("SELECT relative_path || '|' || file_name || '|' || parent_directory FROM files ORDER BY relative_path;"),
        "good.mov|good.mov|\n"
        "ünïcødé.mov|ünïcødé.mov|\n");
    expectFullTextMatchesFiles(t.catalog.path());
}

TEST(CatalogScanner, ReportsProgressEvery100RowsAfterHalfASecondAndAtEveryBatch)
{
    TemporaryDirectory tree;
    ASSERT_EQ(GeneratedTree::make(tree.path(), 20, 124), 2500);
    std::atomic<int64_t> racingMicros{1715000000000000};
    struct Case {
        const char* clock;
        std::function<Date()> now;
        std::vector<int64_t> counts; // the last one is the final report, without a path
        std::optional<double> finalRate;
    };
    std::vector<int64_t> everyHundred;
    for (int64_t n = 100; n <= 2500; n += 100) {
        everyHundred.push_back(n);
        if (n % 1000 == 0) {
            everyHundred.push_back(n); // a batch reports even right after the hundred did
        }
    }
    everyHundred.push_back(2500);
    const Case cases[] = {
        // Within the first second the rate is 0; the final one is over the whole scan.
        {"standing still", [] { return Date{std::chrono::seconds{1715000000}}; }, {100, 1000, 2000, 2500},
            2500 / 0.01},
        {"0.3 s per look", [&] { return Date{std::chrono::microseconds{racingMicros += 300000}}; }, everyHundred,
            std::nullopt},
    };
    for (const Case& c : cases) {
        TestCatalog t;
        const Clock::Override clock(c.now);
        const ScanRun run = scan(t.catalog, tree.path());
        std::vector<int64_t> counts;
        double highestRate = 0;
        for (size_t i = 0; i < run.reports.size(); ++i) {
            counts.push_back(run.reports[i].count);
            const bool last = i + 1 == run.reports.size();
            EXPECT_EQ(run.reports[i].currentPath.has_value(), !last) << c.clock << " report " << i;
            if (!last) {
                highestRate = std::max(highestRate, run.reports[i].filesPerSecond);
            }
        }
        EXPECT_EQ(counts, c.counts) << c.clock;
        if (c.finalRate) {
            EXPECT_EQ(highestRate, 0) << c.clock;
            EXPECT_DOUBLE_EQ(run.reports.back().filesPerSecond, *c.finalRate) << c.clock;
        } else {
            EXPECT_GT(highestRate, 0) << c.clock;
        }
    }
}

// The pause waits between batches with everything written so far committed, so other
// writers of this process and of others get through while it lasts.
TEST(CatalogScanner, PauseHoldsTheScanBetweenBatchesWithNothingUncommitted)
{
    TestCatalog t;
    TemporaryDirectory tree;
    ASSERT_EQ(GeneratedTree::make(tree.path(), 20, 124), 2500);
    addDrive(t.catalog, "d1", "Shuttle");
    int polls = 0;
    const ScanRun run = scan(t.catalog, tree.path(), [&]() -> std::optional<std::string> {
        ++polls;
        if (polls == 2) {
            EXPECT_EQ(fileCount(t), 1000);
            CatalogWrites::upsertDrive(t.catalog, "other", std::nullopt, std::nullopt, "Other", std::nullopt,
                std::nullopt, std::nullopt, std::nullopt, true);
            // Seen at once by another process, which can write without waiting.
            EXPECT_EQ(t.sql(".timeout 0\nINSERT INTO meta VALUES('probe', '1');"
                            "SELECT name FROM drives WHERE drive_id='other';"),
                "Other\n");
        }
        if (polls == 3) {
            EXPECT_EQ(fileCount(t), 1000); // nothing recorded while paused
        }
        return polls <= 2 ? std::optional<std::string>("transfer") : std::nullopt;
    });
    EXPECT_EQ(run.outcome, ScanOutcome::scanned);
    EXPECT_EQ(polls, 4); // twice at row 1000 plus the lifting look, once at row 2000
    EXPECT_EQ(fileCount(t), 2500);
    expectFullTextMatchesFiles(t.catalog.path());
}

TEST(CatalogScanner, CancelledScanKeepsItsRowsAndCountsAsScanned)
{
    TemporaryDirectory tree;
    ASSERT_EQ(GeneratedTree::make(tree.path(), 20, 124), 2500);
    struct Case {
        const char* when;
        bool pausedForever;
        int cancelAtLook; // the cancel callback turns true from this call on
        int64_t minRows;
        int64_t maxRows;
    };
    const Case cases[] = {
        {"in the middle of a batch", false, 1300, 1001, 1999},
        {"while paused", true, 1002, 1000, 1000},
    };
    for (const Case& c : cases) {
        TestCatalog t;
        addDrive(t.catalog, "d1", "Shuttle");
        int looks = 0;
        const ScanRun run = scan(t.catalog, tree.path(),
            [&]() -> std::optional<std::string> {
                return c.pausedForever ? std::optional<std::string>("user") : std::nullopt;
            },
            [&] { return ++looks >= c.cancelAtLook; });
        EXPECT_EQ(run.outcome, ScanOutcome::scanned) << c.when;
        const int64_t rows = fileCount(t);
        EXPECT_EQ(run.reports.back().count, rows) << c.when;
        EXPECT_GE(rows, c.minRows) << c.when;
        EXPECT_LE(rows, c.maxRows) << c.when;
        EXPECT_NE(lastScanAt(t), "NULL\n") << c.when;
        expectFullTextMatchesFiles(t.catalog.path());
    }
}

TEST(CatalogScanner, RootThatVanishesOrCannotBeOpened)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& root)> duringScan; // at the first progress report
        ScanOutcome outcome;
    };
    const Case cases[] = {
        {"renamed (unplugged, then another drive mounted)",
            [](const std::string& root) { fs::rename(root, root + "-moved"); }, ScanOutcome::interrupted},
        {"removed", [](const std::string& root) { fs::remove_all(root); }, ScanOutcome::interrupted},
        {"never there", {}, ScanOutcome::unreadable},
    };
    for (const Case& c : cases) {
        TestCatalog t;
        TemporaryDirectory holder;
        const std::string root = holder / "Volume";
        if (c.duringScan) {
            ASSERT_TRUE(Files::createDirectories(root));
            GeneratedTree::make(root, 30, 100);
        }
        addDrive(t.catalog, "d1", "Shuttle");
        bool acted = false;
        const ScanRun run = scan(t.catalog, root, {}, {}, [&](const ScanProgress&) {
            if (!acted && c.duringScan) {
                acted = true;
                c.duringScan(root);
            }
        });
        EXPECT_EQ(run.outcome, c.outcome) << c.what;
        EXPECT_EQ(lastScanAt(t), "NULL\n") << c.what;
        if (c.duringScan) {
            // What was recorded stays, searchable.
            EXPECT_EQ(run.reports.back().count, fileCount(t)) << c.what;
            EXPECT_GE(fileCount(t), 100) << c.what;
        } else {
            EXPECT_TRUE(run.reports.empty()) << c.what;
            EXPECT_EQ(fileCount(t), 0) << c.what;
        }
        expectFullTextMatchesFiles(t.catalog.path());
    }
}

// The caller's word that the walk was not the whole drive (its mount left, the program
// stops) comes before the stamp: the drive is never stamped, and the rows stay.
TEST(CatalogScanner, AScanItsCallerFindsNotWholeIsNeverStamped)
{
    TestCatalog t;
    TemporaryDirectory tree;
    GeneratedTree::make(tree.path(), 20, 150);
    addDrive(t.catalog, "d1", "Shuttle");
    t.sql("CREATE TABLE stamps_seen(drive_id TEXT);"
          "CREATE TRIGGER note_stamps AFTER UPDATE OF last_scan_at ON drives WHEN NEW.last_scan_at IS NOT NULL"
          " BEGIN INSERT INTO stamps_seen VALUES (NEW.drive_id); END;");
    for (const bool whole : {false, true}) {
        const auto outcome = CatalogScanner::scanVolume(t.catalog, "d1", tree.path(), {}, {}, [] { return true; },
            [&] { return whole; });
        EXPECT_EQ(outcome, whole ? ScanOutcome::scanned : ScanOutcome::interrupted);
        EXPECT_EQ(t.sql("SELECT count(*) FROM stamps_seen;"), whole ? "1\n" : "0\n");
    }
    EXPECT_NE(lastScanAt(t), "NULL\n");
}

TEST(CatalogScanner, CountOnlyFormReportsTheCounts)
{
    TestCatalog t;
    TemporaryDirectory tree;
    ASSERT_EQ(GeneratedTree::make(tree.path(), 20, 124), 2500);
    const Clock::Override standingStill([] { return Date {std::chrono::seconds {1715000000}}; });
    std::vector<int64_t> counts;
    const ScanOutcome outcome
        = CatalogScanner::scanVolume(t.catalog, "d1", tree.path(), [&](int64_t count) { counts.push_back(count); });
    EXPECT_EQ(outcome, ScanOutcome::scanned);
    EXPECT_EQ(counts, (std::vector<int64_t> {100, 1000, 2000, 2500}));
    EXPECT_EQ(fileCount(t), 2500);
    EXPECT_EQ(CatalogScanner::batchSize, 1000);
    EXPECT_EQ(CatalogScanner::writerTurn, std::chrono::milliseconds(120));
    EXPECT_TRUE(CatalogScanner::excludedDirectoryNames.contains("lost+found"));
    EXPECT_EQ(CatalogScanner::excludedPrefixes[1], ".__orvo");
    EXPECT_TRUE(CatalogScanner::packageExtensions.contains("sparsebundle"));
}

// Another process takes the write lock between two batches and keeps it past the
// catalog's 8 s busy timeout: the scan waits it out and loses no row.
TEST(CatalogScanner, WaitsOutAnotherProcesssLongWriteLock)
{
    TestCatalog t;
    TemporaryDirectory tree;
    ASSERT_EQ(GeneratedTree::make(tree.path(), 20, 124), 2500);
    addDrive(t.catalog, "d1", "Shuttle");
    Subprocess writer({"sqlite3", t.catalog.path()});
    std::thread release;
    bool locked = false;
    const ScanRun run = scan(t.catalog, tree.path(), [&]() -> std::optional<std::string> {
        if (!locked) {
            locked = true;
            writer.write(".timeout 5000\nBEGIN IMMEDIATE; INSERT INTO meta VALUES('held', '1'); SELECT 'locked';\n");
            EXPECT_EQ(writer.readLine(std::chrono::seconds(10)), "locked");
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::seconds(10));
                writer.write("COMMIT;\n");
            });
        }
        return std::nullopt;
    });
    release.join();
    EXPECT_EQ(writer.finish().exitStatus, 0);
    EXPECT_EQ(run.outcome, ScanOutcome::scanned);
    EXPECT_EQ(fileCount(t), 2500);
    EXPECT_NE(lastScanAt(t), "NULL\n");
    expectFullTextMatchesFiles(t.catalog.path());
}

// A row that cannot be written ends the scan; what was written stays searchable, and the
// drive is not stamped, so that it is scanned again.
TEST(CatalogScanner, FailedWriteEndsTheScanUnstamped)
{
    TestCatalog t;
    TemporaryDirectory tree;
    ASSERT_EQ(GeneratedTree::make(tree.path(), 20, 124), 2500);
    makeFile(tree / "f3/refused.mov");
    addDrive(t.catalog, "d1", "Shuttle");
    t.sql("CREATE TRIGGER refuse BEFORE INSERT ON files WHEN NEW.file_name = 'refused.mov'"
          " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    testing::internal::CaptureStderr();
    const ScanRun run = scan(t.catalog, tree.path());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.outcome, ScanOutcome::failed);
    EXPECT_EQ(lastScanAt(t), "NULL\n");
    EXPECT_LT(fileCount(t), 2500);
    EXPECT_EQ(run.reports.back().count, fileCount(t));
    EXPECT_NE(log.find("[CatalogDB] Scan of d1 stopped after " + std::to_string(fileCount(t))
                  + " rows: the catalog could not be written"),
        std::string::npos)
        << log;
    expectFullTextMatchesFiles(t.catalog.path());
}

// A scan killed part way has committed whole batches without their full-text rows; the
// next open of the catalog, with no scan to follow, makes them searchable.
TEST(CatalogScanner, KilledScanIsMadeSearchableAtTheNextOpen)
{
    TemporaryDirectory folder;
    TemporaryDirectory tree;
    ASSERT_EQ(GeneratedTree::make(tree.path(), 20, 124), 2500);
    const std::string database = folder / "orvo-catalog.sqlite";
    {
        CatalogDatabase catalog(folder.path());
        addDrive(catalog, "d1", "Shuttle");
        addDrive(catalog, "d2", "Other");
        CatalogTestSupport::addFile(catalog, "d2", "kept.mov", 1);
    }
    Subprocess child({CATALOG_SCANNER_TEST_CHILD, folder.path(), tree.path(), "d1", "2400"});
    ASSERT_EQ(child.readLine(std::chrono::seconds(60)), "holding");
    ASSERT_EQ(kill(child.pid(), SIGKILL), 0);
    EXPECT_EQ(child.finish().exitStatus, 128 + SIGKILL);
    EXPECT_EQ(CatalogTestSupport::shell(database,
                  "SELECT count(*) FROM files WHERE drive_id = 'd1';"
                  "SELECT count(*) FROM files_fts WHERE drive_id = 'd1';"),
        "2000\n0\n");

    {
        testing::internal::CaptureStderr();
        CatalogDatabase catalog(folder.path());
        CatalogTestSupport::drainWriter(catalog);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[CatalogDB] Rebuilt the full-text rows of d1 after an unfinished import\n");
    }
    expectFullTextMatchesFiles(database);
    EXPECT_EQ(CatalogTestSupport::shell(database,
                  "SELECT count(*) FROM files_fts WHERE drive_id = 'd1';"
                  "SELECT count(*) FROM meta WHERE key LIKE 'fts%pending%';"),
        "2000\n0\n");
}

} // namespace

namespace {

// Every files and full-text row of the catalog, in a fixed order.
std::string catalogDump(const TestCatalog& t)
{
    return t.sql("SELECT drive_id, relative_path, file_name, parent_directory, quote(file_size), is_directory,"
                 " printf('%.6f', mtime), last_seen_at, reachable FROM files ORDER BY drive_id, relative_path;"
                 "SELECT drive_id, relative_path, file_name, path_text FROM files_fts ORDER BY drive_id, relative_path;");
}

// The rows a scan stands for, written the plain way: one insert per walked item in one
// bulk import, then the drive's full-text rows rebuilt and its scan stamped.
void importRowByRow(CatalogDatabase& catalog, const std::string& root, const std::string& lastSeen)
{
    DirectoryWalker walker(root);
    CatalogItemRule rule;
    CatalogWrites::beginBulkImport(catalog);
    while (const WalkItem* item = walker.next()) {
        const auto row = rule.decide(*item);
        const bool package = row && row->isDir && item->name.ends_with(".app");
        if ((!row && item->kind == ItemKind::directory) || package) {
            walker.skipDescendants();
        }
        if (row) {
            CatalogWrites::insertFile(catalog, "d1", row->relativePath, row->fileName, row->parent, row->size,
                row->isDir, row->mtime, lastSeen, true);
        }
    }
    CatalogWrites::endBulkImport(catalog, std::string("d1"));
    CatalogWrites::markDriveScanned(catalog, "d1");
}

} // namespace

// The walk and the writes on two threads give the catalog the very rows of a walk that
// writes each item as it meets it, files and full-text rows alike, on a first scan and
// on a rescan after changes, beside another drive whose rows stay as they were.
TEST(CatalogScanner, RowsAreThoseOfAnItemByItemImport)
{
    TemporaryDirectory tree;
    ASSERT_EQ(GeneratedTree::make(tree.path(), 30, 110), 3330);
    makeFile(tree / "Movie.app/Contents/inside.bin");
    makeFile(tree / ".hidden/file.mov");
    makeFile(tree / "lost+found/file.mov");
    ASSERT_EQ(symlink("f1", (tree / "link").c_str()), 0);
    const Clock::Override standingStill([] { return Date {std::chrono::seconds {1715000000}}; });
    const std::string lastSeen = "2024-05-06T12:53:20Z";

    TestCatalog scanned;
    TestCatalog imported;
    for (TestCatalog* t : {&scanned, &imported}) {
        addDrive(t->catalog, "d1", "Shuttle");
        addDrive(t->catalog, "d2", "Other");
        CatalogTestSupport::addFile(t->catalog, "d2", "f1/kept.mov", 7);
    }
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(scan(scanned.catalog, tree.path()).outcome, ScanOutcome::scanned);
        importRowByRow(imported.catalog, tree.path(), lastSeen);
        const std::string dump = catalogDump(scanned);
        EXPECT_EQ(dump, catalogDump(imported)) << "round " << round;
        EXPECT_NE(dump.find("d2|f1/kept.mov|kept.mov|kept.mov f1/kept.mov Other"), std::string::npos);
        EXPECT_EQ(scanned.sql("SELECT quote(last_scan_at) FROM drives ORDER BY drive_id;"),
            imported.sql("SELECT quote(last_scan_at) FROM drives ORDER BY drive_id;"));
        makeFile(tree / "f2/added later.mov", "12345");
        fs::remove(tree / "f3/clip0.mov");
    }
    expectFullTextMatchesFiles(scanned.catalog.path());
}

// Another program's writer, waiting with SQLite's own busy handler while the scan
// writes, gets its turn between two batches rather than after the last one.
TEST(CatalogScanner, AWaitingWriterOfAnotherProgramGetsInDuringTheScan)
{
    TestCatalog t;
    TemporaryDirectory tree;
    ASSERT_EQ(GeneratedTree::make(tree.path(), 40, 124), 5000);
    addDrive(t.catalog, "d1", "Shuttle");
    // Every look at the clock moves it on, so a turn is due at every batch.
    std::atomic<int64_t> micros {1715000000000000};
    const Clock::Override racing([&] { return Date {std::chrono::microseconds {micros += 300000}}; });
    std::atomic<int64_t> reported {0};
    std::atomic<int64_t> reportedWhenIn {-1};
    std::thread writer;
    const ScanRun run = scan(
        t.catalog, tree.path(),
        [&]() -> std::optional<std::string> {
            if (!writer.joinable()) {
                writer = std::thread([&] {
                    EXPECT_EQ(t.sql(".timeout 20000\nINSERT INTO meta VALUES('other', '1');"), "");
                    reportedWhenIn = reported.load();
                });
                // Held long enough for the writer to be waiting when the next batch begins.
                CatalogWrites::beginTransaction(t.catalog);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                CatalogWrites::commit(t.catalog);
            }
            return std::nullopt;
        },
        {}, [&](const ScanProgress& progress) { reported = progress.count; });
    writer.join();
    EXPECT_EQ(run.outcome, ScanOutcome::scanned);
    EXPECT_GE(reportedWhenIn, 1000);
    EXPECT_LT(reportedWhenIn, 5000);
    EXPECT_EQ(fileCount(t), 5000);
}
