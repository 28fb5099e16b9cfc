/*
 * Stores media details per drive and path, and reads them back in batches. A write is first put in
 * the catalog's pending map, where a newer one for the same file replaces it, and a scheduled
 * drain later moves the entries into the file_media table. The drain reschedules itself while the
 * user is active or the database is locked. Reads look only at the table, so a pending write is
 * not visible until it has been drained.
 */
#include "Catalog/CatalogMedia.h"

#include "Catalog/CatalogActivity.h"
#include "Catalog/CatalogDatabase.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Formats/Iso8601.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>

namespace CatalogMedia {

namespace {

constexpr int normalBusyTimeoutMs = 8000;
// With the drive id, a full statement binds 201 parameters.
constexpr size_t pathsPerStatement = 200;

// Declared early because scheduling and draining call each other.
void drainPendingMedia(CatalogDatabase& catalog);

// Keeps at most one drain waiting. A request made meanwhile is dropped even if its delay is
// shorter, so a new write may wait for a retry already set 1000 ms ahead.
void scheduleMediaDrain(CatalogDatabase& catalog, std::chrono::milliseconds delay)
{
    if (catalog.mediaDrainScheduled) {
        return;
    }
    catalog.mediaDrainScheduled = true;
    catalog.onWriteAfter(delay, [&catalog] {
        // Must be cleared before draining: the drain may schedule its own successor, which a set
        // flag would suppress.
        catalog.mediaDrainScheduled = false;
        drainPendingMedia(catalog);
    });
}

// Inserts the row or overwrites all its media columns; old and new values are not merged. Returns
// an SQLite result code, also when preparing fails, so the caller can recognize a lock in both
// cases.
int upsertMediaUnlocked(CatalogDatabase& catalog, const PendingMediaWrite& write)
{
    SQLiteStatement statement(catalog.currentConnection(),
        "INSERT INTO file_media(drive_id, relative_path, duration_seconds, start_timecode, width, height,"
        " frame_rate, probed_at) VALUES(?,?,?,?,?,?,?,?)"
        " ON CONFLICT(drive_id, relative_path) DO UPDATE SET duration_seconds=excluded.duration_seconds,"
        " start_timecode=excluded.start_timecode, width=excluded.width, height=excluded.height,"
        " frame_rate=excluded.frame_rate, probed_at=excluded.probed_at;");
    if (!statement.prepared()) {
        return sqlite3_errcode(catalog.currentConnection());
    }
    const FileMediaRow& media = write.media;
    // The time bound last is taken when the row is written, not when the write was queued.
    statement.bind(1, write.driveId)
        .bind(2, write.relativePath)
        .bind(3, media.durationSeconds)
        .bind(4, media.startTimecode)
        .bind(5, media.width)
        .bind(6, media.height)
        .bind(7, media.frameRate)
        .bind(8, Iso8601::formatUTC(Clock::now(), false));
    return statement.step();
}

void drainPendingMedia(CatalogDatabase& catalog)
{
    if (catalog.pendingMedia.empty()) {
        return;
    }
    // The pending entries stay in the map, so postponing loses nothing.
    if (CatalogActivity::isUserActive(catalog)) {
        scheduleMediaDrain(catalog, std::chrono::milliseconds(400));
        return;
    }
    sqlite3* connection = catalog.currentConnection();
    if (!connection) {
        // The catalog file could not be opened: nothing can ever be written.
        catalog.pendingMedia.clear();
        return;
    }
    // Another process's lock ends the pass at once instead of holding up the writer
    // queue; the normal timeout is back before this block ends.
    sqlite3_busy_timeout(connection, 0);
    // The keys are copied because the loop below erases entries from the map it would otherwise be
    // iterating over.
    std::vector<std::string> keys;
    for (const auto& entry : catalog.pendingMedia) {
        keys.push_back(entry.first);
    }
    for (const std::string& key : keys) {
        // The mask reduces an extended result code to its primary one: SQLITE_BUSY_SNAPSHOT, 517,
        // becomes 5, which is SQLITE_BUSY.
        const int result = upsertMediaUnlocked(catalog, catalog.pendingMedia.at(key)) & 0xff;
        if (result == SQLITE_BUSY || result == SQLITE_LOCKED) {
            break;
        }
        // Written, or failed for a reason a retry would not cure: dropped either way.
        catalog.pendingMedia.erase(key);
    }
    // Entries remain only after a lock stopped the loop; they are tried again in a second.
    if (!catalog.pendingMedia.empty()) {
        scheduleMediaDrain(catalog, std::chrono::milliseconds(1000));
    }
    sqlite3_busy_timeout(connection, normalBusyTimeoutMs);
}

} // namespace

// Takes its values by copy because they outlive the call in the queued work. The catalog is
// captured by reference and must still exist when that work runs.
void upsertMedia(CatalogDatabase& catalog, std::string driveId, std::string relativePath,
    std::optional<double> durationSeconds, std::optional<std::string> startTimecode, std::optional<int64_t> width,
    std::optional<int64_t> height, std::optional<double> frameRate)
{
    PendingMediaWrite write {std::move(driveId), std::move(relativePath),
        FileMediaRow {durationSeconds, std::move(startTimecode), width, height, frameRate}};
    catalog.onWriteAsync([&catalog, write = std::move(write)]() mutable {
        // The zero byte keeps "a" with "bc" apart from "ab" with "c". The key has to be built
        // before the write is moved into the map.
        std::string key = write.driveId + '\0' + write.relativePath;
        catalog.pendingMedia.insert_or_assign(std::move(key), std::move(write));
        scheduleMediaDrain(catalog, std::chrono::milliseconds(0));
    });
}

// Returns entries only for paths that have a stored row, so a caller must expect some to be
// missing. Duplicate and empty paths are removed before querying.
std::map<std::string, FileMediaRow> media(
    CatalogDatabase& catalog, const std::string& driveId, const std::vector<std::string>& relativePaths)
{
    const std::set<std::string> unique(relativePaths.begin(), relativePaths.end());
    std::vector<std::string> paths;
    std::copy_if(
        unique.begin(), unique.end(), std::back_inserter(paths), [](const std::string& p) { return !p.empty(); });
    std::map<std::string, FileMediaRow> result;
    if (paths.empty()) {
        return result;
    }
    catalog.onRead([&] {
        for (size_t start = 0; start < paths.size(); start += pathsPerStatement) {
            const size_t count = std::min(pathsPerStatement, paths.size() - start);
            std::string sql = "SELECT relative_path, duration_seconds, start_timecode, width, height, frame_rate\n"
                              "FROM file_media\n"
                              "WHERE drive_id=? AND relative_path IN (";
            for (size_t i = 0; i < count; ++i) {
                sql += i == 0 ? "?" : ",?";
            }
            sql += ");";
            SQLiteStatement statement(catalog.currentConnection(), sql);
            statement.bind(1, driveId);
            for (size_t i = 0; i < count; ++i) {
                // Parameter 1 is the drive id, so the paths start at 2.
                statement.bind(static_cast<int>(i) + 2, paths[start + i]);
            }
            while (statement.nextRow()) {
                result[statement.text(0)] = FileMediaRow {statement.optionalReal(1), statement.optionalText(2),
                    statement.optionalInt64(3), statement.optionalInt64(4), statement.optionalReal(5)};
            }
        }
    });
    return result;
}

} // namespace CatalogMedia
