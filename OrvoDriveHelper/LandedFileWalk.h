// The walk of the folders that changed on a watched drive: it brings their rows in the
// catalog in step with the drive (new and changed items recorded, vanished ones
// removed) and tells the main application about the files that arrived, through the
// landed-events journal, the status line and, for large arrivals, a notification.
#pragma once

#include "OrvoDriveHelper/FSEventWatcher.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

class CatalogDatabase;

namespace LandedFileWalk {

struct Context {
    CatalogDatabase& catalog;
    std::string root;       // the drive's mount point
    std::string driveId;
    std::string volumeName;
    std::function<void(const std::string& title, const std::string& body)> notify;
    // Asked before every item: true ends the walk early (the agent is going away).
    std::function<bool()> shouldStop;
    // The files that the earlier rounds of the same change (they stopped at the limit)
    // found arrived, by relative path: the status line counts those still there with this
    // round's, and the one notification comes with the last round.
    std::set<std::string> arrivedBefore = {};
};

struct Outcome {
    int64_t arrivals = 0; // files new to the catalog or changed in size or modification time,
                          // not those moved or renamed on the drive
    int64_t removed = 0;  // rows of items no longer there
    bool partial = false; // stopped at the arrival limit or early
    bool unrecorded = false; // a catalog write failed: the status and a notification say
                             // nothing of the walk (the landed-events journal has its arrivals)
    // What is left to walk, below the context's root: the folders from the one the walk
    // stopped in on, or the whole request when the walk could not begin (the drive is
    // gone, or a transfer or the user's pause holds it) or a catalog write failed.
    std::optional<FSEventWatcher::Request> rest;
    // The files of the whole change that arrived and are there now, the earlier rounds'
    // and this one's, by relative path; what the status line counts.
    std::set<std::string> arrived;
};

// Runs on the caller's thread, one bulk import; the caller makes sure no other import
// of the process overlaps it. A changed folder that is gone is walked from the nearest
// folder above it that is still there, so that the rows of what went are taken away.
Outcome walk(const Context& context, const FSEventWatcher::Request& request);

} // namespace LandedFileWalk
