/*
 * Cleans the catalog's drive list by deleting ignored drives, then folding rows that describe the
 * same drive into the most recent one. The functions ending in Unlocked do the work and expect to
 * run inside the catalog's onWrite, which the other entry points enter for them. A fold copies the
 * duplicate's rows to the keeper before the duplicate is deleted, both within one savepoint.
 */
#include "Catalog/CatalogHousekeeping.h"

#include "Catalog/CatalogActivity.h"
#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogWrites.h"
#include "Catalog/SQLiteStatement.h"
#include "CatalogCore/DriveRecognition.h"
#include "Platform/Process/Log.h"

#include <algorithm>
#include <vector>

namespace CatalogHousekeeping {

namespace {

// The result points into the row's own string, so identities and recencies built from it must not
// outlive their DriveRow.
std::optional<std::string_view> view(const std::optional<std::string>& text)
{
    return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

DriveRecognition::CatalogDriveIdentity identity(const DriveRow& row)
{
    return {.id = row.driveId, .name = row.name, .uuid = view(row.diskUUID), .path = view(row.mountPath)};
}

DriveRecognition::CatalogDriveRecency recency(const DriveRow& row)
{
    return {.lastSeen = view(row.lastSeen), .lastScan = view(row.lastScanAt), .id = row.driveId,
        .uuid = view(row.diskUUID)};
}

// "[CatalogDB] <verb> <count> <noun>[s]<tail>"
void logCount(std::string_view verb, int count, std::string_view noun, std::string_view tail = "")
{
    // A count of 2 with "Purged", "ignored drive" and " from catalog" gives "[CatalogDB] Purged 2
    // ignored drives from catalog"; a count of 1 drops the "s".
    Log::stderrLine("[CatalogDB] " + std::string(verb) + " " + std::to_string(count) + " " + std::string(noun)
        + (count == 1 ? "" : "s") + std::string(tail));
}

// Rows join the first group holding a member that is the same drive; groups never merge
// later, so the result depends on the (name) order of the rows.
std::vector<std::vector<const DriveRow*>> sameDriveGroups(const std::vector<DriveRow>& rows)
{
    // The groups hold pointers into rows, so the caller must keep that vector alive and unchanged
    // while using them.
    std::vector<std::vector<const DriveRow*>> groups;
    for (const DriveRow& row : rows) {
        const auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& members) {
            // One matching member is enough. If A and B differ but a later C matches both, C joins
            // A's group and B stays alone.
            return std::any_of(members.begin(), members.end(), [&](const DriveRow* member) {
                return DriveRecognition::isSameCatalogDrive(identity(*member), identity(row));
            });
        });
        if (group == groups.end()) {
            groups.push_back({&row});
        } else {
            group->push_back(&row);
        }
    }
    return groups;
}

} // namespace

void housekeepOnce(CatalogDatabase& catalog)
{
    // The wait comes before onWrite, so the write turn is not held while the user is busy.
    CatalogActivity::waitUntilUserIdle(catalog);
    catalog.onWrite([&] {
        // Tested and set inside onWrite, so a caller that waited while another did the work
        // returns without repeating it.
        if (catalog.didHousekeep) {
            return;
        }
        // Ignored drives go first, so that none of them can be picked as the keeper of a group.
        purgeIgnoredDrivesUnlocked(catalog);
        collapseDuplicateDrivesUnlocked(catalog);
        catalog.didHousekeep = true;
    });
}

int purgeOriginDrives(CatalogDatabase& catalog)
{
    return catalog.onWrite([&] { return purgeIgnoredDrivesUnlocked(catalog); });
}

int collapseDuplicateDrives(CatalogDatabase& catalog)
{
    return catalog.onWrite([&] { return collapseDuplicateDrivesUnlocked(catalog); });
}

int purgeIgnoredDrivesUnlocked(CatalogDatabase& catalog)
{
    int purged = 0;
    for (const DriveRow& row : CatalogWrites::allDriveRowsUnlocked(catalog)) {
        // Only a delete that succeeds is counted; after a failed one the loop goes on with the
        // next drive.
        if (DriveRecognition::isIgnoredCatalogDrive(row.name, view(row.mountPath))
            && CatalogWrites::deleteDriveUnlocked(catalog, row.driveId)) {
            ++purged;
        }
    }
    if (purged > 0) {
        logCount("Purged", purged, "ignored drive", " from catalog");
    }
    return purged;
}

int collapseDuplicateDrivesUnlocked(CatalogDatabase& catalog)
{
    const std::vector<DriveRow> rows = CatalogWrites::allDriveRowsUnlocked(catalog);
    int collapsed = 0;
    for (const auto& group : sameDriveGroups(rows)) {
        if (group.size() < 2) {
            continue;
        }
        // With "newer" as the ordering, the minimum is the newest row; when neither of two is
        // newer, the one earlier in the group stays.
        const DriveRow* keeper = *std::min_element(group.begin(), group.end(), [](const DriveRow* a, const DriveRow* b) {
            return DriveRecognition::isNewerCatalogDrive(recency(*a), recency(*b));
        });
        for (const DriveRow* member : group) {
            // Compared by id, so the keeper is never merged into itself and then deleted.
            if (member->driveId == keeper->driveId) {
                continue;
            }
            // All or nothing: a drive is never left half folded into its keeper.
            if (catalog.withSavepoint("collapse_drive", [&] {
                    // The merge reads the duplicate's rows, so it must precede the delete, and a
                    // failed merge skips the delete.
                    return mergeDriveUnlocked(catalog, member->driveId, keeper->driveId)
                        && CatalogWrites::deleteDriveUnlocked(catalog, member->driveId);
                })) {
                // Counts removed duplicates, not groups: three rows for one drive add 2.
                ++collapsed;
            }
        }
    }
    if (collapsed > 0) {
        logCount("Collapsed", collapsed, "duplicate drive");
    }
    return collapsed;
}

// Leaves the source's rows in place for the caller to delete. A failure can come after the first
// copy has succeeded, so the caller needs a savepoint to undo it. Each table is decided
// separately: a path the target already has in files keeps that row, yet can still gain the
// source's file_media row if the target has none.
bool mergeDriveUnlocked(CatalogDatabase& catalog, std::string_view from, std::string_view into)
{
    // Where the target already has a path, its own row wins.
    for (const std::string_view copy : {
             "INSERT OR IGNORE INTO files(drive_id, relative_path, file_name, parent_directory, file_size,"
             " is_directory, mtime, last_seen_at, reachable) SELECT ?, relative_path, file_name, parent_directory,"
             " file_size, is_directory, mtime, last_seen_at, reachable FROM files WHERE drive_id=?;",
             "INSERT OR IGNORE INTO file_media(drive_id, relative_path, duration_seconds, start_timecode, width,"
             " height, frame_rate, probed_at) SELECT ?, relative_path, duration_seconds, start_timecode, width,"
             " height, frame_rate, probed_at FROM file_media WHERE drive_id=?;",
         }) {
        SQLiteStatement statement(catalog.currentConnection(), copy);
        // The first placeholder is the drive_id written to the copies, the second selects the rows
        // to copy.
        statement.bind(1, into).bind(2, from);
        if (!statement.run()) {
            return false;
        }
    }
    // The copies write only files and file_media, so the target's full-text rows are rebuilt once
    // both are done.
    return CatalogWrites::rebuildFTSUnlocked(catalog, into);
}

} // namespace CatalogHousekeeping
