// The walk of the folders that changed on a watched drive: it brings their rows in the
// catalog in step with the drive (new and changed items recorded, vanished ones
// removed) and tells the main application about the files that arrived, through the
// landed-events journal, the status line and, for large arrivals, a notification.
#pragma once

#include "OrvoDriveHelper/FSEventWatcher.h"

#include <cstdint>
#include <functional>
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
};

struct Outcome {
    int64_t arrivals = 0; // files new to the catalog or changed in size or modification time,
                          // not those moved or renamed on the drive
    int64_t removed = 0;  // rows of items no longer there
    bool partial = false; // stopped at the arrival limit or early
};

// Runs on the caller's thread, one bulk import; the caller makes sure no other import
// of the process overlaps it.
Outcome walk(const Context& context, const FSEventWatcher::Request& request);

} // namespace LandedFileWalk
