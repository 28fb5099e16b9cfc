/*
 * Exercises the media queue on a real catalog: reports go in through upsertMedia, and the tests
 * look for them with media() or plain SQL. Since the write comes later on the writer queue, a
 * row's absence is checked after a fixed sleep and its arrival by polling. User activity under a
 * manual clock holds the drain back in one test, a lock held by a sqlite3 child process in
 * another; the last inserts rows directly and tests reading alone.
 */
#include "Catalog/CatalogMedia.h"

#include "Catalog/CatalogActivity.h"
#include "Catalog/CatalogTestSupport.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/Eventually.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace CatalogMedia;
using CatalogTestSupport::ManualClock;
using CatalogTestSupport::offMain;
using CatalogTestSupport::TestCatalog;

constexpr double now = 1715000000.0;

std::map<std::string, FileMediaRow> mediaOf(CatalogDatabase& catalog, const std::vector<std::string>& paths)
{
    return offMain([&] { return media(catalog, "d1", paths); });
}

TEST(CatalogMedia, ReportsWaitWhileTheUserIsActiveAndTheNewestIsWritten)
{
    TestCatalog t;
    ManualClock clock(now);
    // The manual clock stands still, so the user stays active however long the real sleep below
    // lasts.
    CatalogActivity::noteUserActivity(t.catalog);
    upsertMedia(t.catalog, "d1", "a.mov", 10.0, "01:00:00:00", 1920, 1080, 25.0);
    // Leaves out the timecode and frame rate to tell replacing from merging: a merge would keep
    // 01:00:00:00 and 25.0.
    upsertMedia(t.catalog, "d1", "a.mov", 12.5, std::nullopt, 3840, 2160, std::nullopt);
    upsertMedia(t.catalog, "d1", "b.mov", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);

    // The drain has looked at least once by now, found the user active and waited.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(t.sql("SELECT count(*) FROM file_media;"), "0\n");

    clock.set(now + 10);
    ASSERT_TRUE(eventually([&] { return mediaOf(t.catalog, {"a.mov", "b.mov"}).size() == 2; }, std::chrono::seconds(30), std::chrono::milliseconds(20)));
    const auto rows = mediaOf(t.catalog, {"a.mov", "b.mov", "missing.mov"});
    EXPECT_EQ(rows.at("a.mov"), (FileMediaRow {12.5, std::nullopt, 3840, 2160, std::nullopt}));
    EXPECT_EQ(rows.at("b.mov"), FileMediaRow {});
    // The stamp is the time of the write, now + 10, not that of the report, made at now.
    EXPECT_EQ(t.sql("SELECT probed_at FROM file_media WHERE relative_path = 'b.mov';"),
        Iso8601::formatUTC(Clock::fromSecondsSince1970(now + 10), false) + "\n");
}

TEST(CatalogMedia, DrainNeverWaitsOnAnotherProcesssLock)
{
    TestCatalog t;
    Subprocess other({"sqlite3", t.catalog.path()});
    // BEGIN IMMEDIATE takes the write lock at once; reading the reply back ensures it is held
    // before anything is queued.
    other.write("BEGIN IMMEDIATE; INSERT INTO meta VALUES('held', '1'); SELECT 'locked';\n");
    ASSERT_EQ(other.readLine(std::chrono::seconds(10)), "locked");

    upsertMedia(t.catalog, "d1", "a.mov", 1.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    upsertMedia(t.catalog, "d1", "b.mov", 2.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The writer queue is free long before the 8 s busy timeout would have run out, and
    // that normal busy timeout is back.
    const auto start = std::chrono::steady_clock::now();
    // Queues behind the drain: one blocked for the full 8 s would hold this up about 7.7 s more,
    // past the 4 s limit.
    const int64_t timeout = t.catalog.onWrite([&] {
        SQLiteStatement statement(t.catalog.currentConnection(), "PRAGMA busy_timeout;");
        return statement.nextRow() ? statement.int64(0) : -1;
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(timeout, 8000);
    EXPECT_TRUE(mediaOf(t.catalog, {"a.mov", "b.mov"}).empty());

    // Nothing is reported again after this, so the rows can only come from facts kept while the
    // lock was held.
    other.write("COMMIT;\n");
    EXPECT_EQ(other.finish().exitStatus, 0);
    ASSERT_TRUE(eventually([&] { return mediaOf(t.catalog, {"a.mov", "b.mov"}).size() == 2; }, std::chrono::seconds(30), std::chrono::milliseconds(20)));
    EXPECT_EQ(mediaOf(t.catalog, {"b.mov"}).at("b.mov").durationSeconds, 2.0);
}

TEST(CatalogMedia, ReadsBackManyPathsInChunks)
{
    TestCatalog t;
    t.sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 450)"
          " INSERT INTO file_media(drive_id, relative_path, width) SELECT 'd1', 'clip' || i, i FROM n;"
          "INSERT INTO file_media(drive_id, relative_path, width) VALUES('d2', 'clip1', 0);");
    // With the loop's 449 paths this asks for 453 and gets 450 rows: the empty and unknown paths
    // yield none, the repeated clip1 one.
    std::vector<std::string> paths = {"", "clip1", "clip1", "nothing"};
    for (int i = 2; i <= 450; ++i) {
        paths.push_back("clip" + std::to_string(i));
    }
    const auto rows = mediaOf(t.catalog, paths);
    ASSERT_EQ(rows.size(), 450u);
    for (int i = 1; i <= 450; ++i) {
        EXPECT_EQ(rows.at("clip" + std::to_string(i)).width, i);
    }
    EXPECT_TRUE(mediaOf(t.catalog, {"", ""}).empty());
}

} // namespace
