#include "OrvoDriveHelper/LandedFileWalk.h"

#include "Catalog/CatalogItemRule.h"
#include "Catalog/CatalogReconcile.h"
#include "Catalog/CatalogWrites.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/LandedEvents.h"
#include "OrvoDriveHelper/DriveHold.h"
#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/Log.h"

#include <algorithm>
#include <map>
#include <set>

namespace LandedFileWalk {

namespace {

// A walk stops after this many arrivals and says the change was partial.
constexpr int64_t arrivalLimit = 10000;
constexpr size_t journalLimit = 2000;
constexpr int64_t notifyAbove = 499;

bool inside(const std::string& path, const std::string& folder)
{
    return path == folder || path.starts_with(folder.ends_with('/') ? folder : folder + "/");
}

// The changed folders to walk, each below the root and none inside another. A folder
// that is gone stands for the nearest one above it that is there.
std::vector<std::string> startFolders(const FSEventWatcher::Request& request, const std::string& root,
    const std::string& rootPath)
{
    if (request.fullVolume) {
        return {rootPath};
    }
    std::vector<std::string> dirs;
    for (std::string dir : request.dirs) {
        while (dir.size() > 1 && dir.ends_with('/')) {
            dir.pop_back();
        }
        if (!inside(dir, rootPath) && !inside(dir, root)) {
            continue;
        }
        while (dir != rootPath && dir != root && !Files::isDirectory(dir)) {
            std::string above = Paths::parent(dir);
            if (above == dir) {
                break;
            }
            dir = std::move(above);
        }
        dirs.push_back(std::move(dir));
    }
    std::sort(dirs.begin(), dirs.end());
    std::vector<std::string> starts;
    for (const auto& dir : dirs) {
        const bool covered = std::any_of(starts.begin(), starts.end(), [&](const auto& start) { return inside(dir, start); });
        if (!covered && Files::isDirectory(dir)) {
            starts.push_back(dir);
        }
    }
    return starts;
}

bool changed(const CatalogReconcile::KnownRow& known, const CatalogItemRule::Row& row)
{
    return known.isDir != row.isDir || known.size != row.size || known.mtime != std::optional<double>(row.mtime);
}

// What tells a file that moved on the drive from one that arrived: a row gone from one
// place and a file new at another with the same size and modification time.
using FileKey = std::pair<std::optional<int64_t>, std::optional<double>>;

} // namespace

Outcome walk(const Context& context, const FSEventWatcher::Request& request)
{
    Outcome outcome;
    outcome.arrived = context.arrivedBefore;
    if (!Files::itemExists(context.root) || DriveHold::heldByTransferOrPause(context.root)) {
        outcome.rest = request;
        return outcome;
    }
    const std::string rootPath = Paths::standardize(Paths::resolveLinks(context.root));
    const std::string rootPrefix = rootPath.ends_with('/') ? rootPath : rootPath + "/";
    const auto starts = startFolders(request, context.root, rootPath);
    if (starts.empty()) {
        return outcome;
    }

    CatalogDatabase& catalog = context.catalog;
    const std::string stamp = Iso8601::formatUTC(Clock::now(), true);
    CatalogItemRule rule;
    std::vector<std::pair<FileKey, LandedEvent>> arrivals;
    // Each with whether it was one of the change's arrivals.
    std::multimap<FileKey, bool> departed;
    bool stopped = false;
    CatalogWrites::beginBulkImport(catalog);
    for (const auto& start : starts) {
        // The start folder's place on the drive; the event may name it through the root
        // as given or as resolved.
        std::string under;
        if (start.starts_with(rootPrefix)) {
            under = start.substr(rootPrefix.size());
        } else if (start.starts_with(context.root + "/")) {
            under = start.substr(context.root.size() + 1);
        } else if (start != rootPath && start != context.root) {
            continue;
        }
        while (under.ends_with('/')) {
            under.pop_back();
        }
        const std::string startOnDrive = under.empty() ? context.root : Paths::join(context.root, under);
        if (outcome.partial) {
            outcome.rest->dirs.push_back(startOnDrive);
            continue;
        }
        if (!under.empty() && !CatalogItemRule::isSafePath(under)) {
            continue; // inside a folder the catalog does not hold
        }

        auto read = CatalogReconcile::rowsBelow(catalog, context.driveId, under);
        if (!read) {
            // Without what the catalog holds here nothing of it can be told new: the walk
            // ends, announcing only what it told apart before, and all is left to walk.
            outcome.unrecorded = true;
            break;
        }
        auto& known = *read;
        DirectoryWalker walker(start);
        bool complete = walker.isOpen();
        while (const WalkItem* item = walker.next()) {
            stopped = context.shouldStop && context.shouldStop();
            if (outcome.arrivals >= arrivalLimit || stopped) {
                complete = false;
                outcome.partial = true;
                outcome.rest = FSEventWatcher::Request{.dirs = {startOnDrive}, .fullVolume = false};
                break;
            }
            const auto row = rule.decide(*item, under);
            if (!row) {
                if (item->kind == ItemKind::directory) {
                    walker.skipDescendants();
                }
                continue;
            }
            const auto found = known.find(row->relativePath);
            const bool arrived = found == known.end() || changed(found->second, *row);
            if (found != known.end()) {
                known.erase(found);
            }
            if (!CatalogWrites::insertFile(catalog, context.driveId, row->relativePath, row->fileName, row->parent,
                    row->size, row->isDir, row->mtime, stamp, true)) {
                outcome.unrecorded = true;
            }
            if (!arrived || item->kind != ItemKind::regularFile) {
                continue;
            }
            ++outcome.arrivals;
            outcome.arrived.insert(row->relativePath);
            arrivals.emplace_back(FileKey{row->size, row->mtime},
                LandedEvent{.abs = item->path, .driveId = context.driveId, .rel = row->relativePath, .size = item->size,
                    .mtime = row->mtime, .at = DriveHelperStatus::timestamp()});
        }
        // Only a walk that saw the whole folder on the drive it began on may tell what is gone.
        if (complete && walker.rootIsPresent()) {
            std::vector<std::string> gone;
            for (const auto& [path, row] : known) {
                gone.push_back(path);
                if (!row.isDir) {
                    departed.emplace(FileKey{row.size, row.mtime}, outcome.arrived.erase(path) > 0);
                }
            }
            CatalogReconcile::removeRows(catalog, context.driveId, gone);
            outcome.removed += static_cast<int64_t>(gone.size());
        }
    }
    // Renamed or moved on the drive: the rows changed, but nothing arrived; a file of the
    // change that moved is still one of it.
    std::vector<LandedEvent> journal;
    for (auto& [key, event] : arrivals) {
        if (const auto moved = departed.find(key); moved != departed.end()) {
            --outcome.arrivals;
            if (!moved->second) {
                outcome.arrived.erase(event.rel);
            }
            departed.erase(moved);
        } else if (journal.size() < journalLimit) {
            journal.push_back(std::move(event));
        }
    }
    // Journaled before the rows are committed: a kill between the two leaves the files
    // to arrive again at the next walk, journaled twice rather than never.
    LandedEvents::append(journal);
    if (const auto skipped = rule.unsafeNamesSummary()) {
        Log::info("drive-helper", "Walk of " + context.volumeName + " " + *skipped);
    }
    if (!CatalogWrites::endBulkImport(catalog, context.driveId) || outcome.unrecorded) {
        // Nothing says what of it is in the catalog: all of it is left to walk, and only
        // the round that records it says the catalog was updated, and notifies.
        outcome.unrecorded = true;
        outcome.rest = request;
        return outcome;
    }
    // Stopped because the agent quits: the rows so far are committed, the journal has
    // their arrivals, and the status is the next run's to write.
    const auto arrived = static_cast<int64_t>(outcome.arrived.size());
    if (arrived > 0 && !stopped) {
        const std::string count = std::to_string(arrived);
        const std::string message = outcome.partial
            ? "Noticed " + count + "+ files on " + context.volumeName + " — catalog updated (large change, partial)"
            : "Noticed " + count + (arrived == 1 ? " new file on " : " new files on ") + context.volumeName
                + " — catalog updated";
        DriveHelperStatus::watching(message);
        Log::info("drive-helper", message);
        // One notification for the whole change, when its last round has walked it.
        if (!outcome.partial && arrived > notifyAbove && context.notify) {
            context.notify("Orvo noticed new files", message);
        }
    }
    return outcome;
}

} // namespace LandedFileWalk
