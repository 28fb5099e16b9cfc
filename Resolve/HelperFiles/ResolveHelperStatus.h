// The files and notifications by which the main application and the Resolve helper
// share their view of the Resolve work: resolve-helper-status.json (written by the main
// application, polled by the helper), the show-main-window marker (written by the
// helper, consumed by the main application) and the notification names of both.
// Callable from any thread; no operation reports an error, every failure ends in a
// defined default.
#pragma once

#include "Resolve/HelperFiles/ResolveHelperSnapshot.h"

#include <nlohmann/json.hpp>

#include <string>

namespace ResolveHelperStatus {

// <data folder>/STAVRA, created (with parents) on every call; a failure to create it
// is ignored. Every other location of the Resolve files lies in it, so evaluating
// any of them creates the folder too.
std::string directory();

// <directory>/resolve-helper-status.json
std::string url();
// <directory>/show-main-window: an empty file whose modification time is the request time.
std::string showMainWindowURL();

inline constexpr const char* didUpdateNotification = "com.stavra.orvo.resolve-helper.did-update";
inline constexpr const char* syncNowNotification = "com.stavra.orvo.resolve-helper.sync-now";
inline constexpr const char* quitNotification = "com.stavra.orvo.resolve-helper.quit";
inline constexpr const char* showMainWindowNotification = "com.stavra.orvo.show-main-window";

// ResolveHelperSnapshot::empty() when the file is missing or does not decode.
ResolveHelperSnapshot load();

// Replaces the file and posts didUpdateNotification (see writeAnnounced).
void write(const ResolveHelperSnapshot& snapshot);

// Replaces the file at the path with the record, pretty-printed with sorted keys, and
// then posts the notification even when the write failed, so that a listener rereads
// whatever file stands. A record that cannot be encoded changes nothing and posts
// nothing. A record too large for its reader (JsonFile::largestStateFile) has its
// longest texts shortened, each ending in "…", until it fits. Shared by the writers of
// the status, activity and render-offer files.
void writeAnnounced(const std::string& path, const nlohmann::json& record, const char* notification);

// Replaces the marker with an empty file (so its time is now) and posts
// showMainWindowNotification, whether or not the marker could be written.
void requestShowMainWindow();

// True when the marker's modification time is less than maxAge seconds ago (a time in
// the future counts as pending); false when there is no marker or no readable time.
bool hasPendingShowMainWindow(double maxAge);

// hasPendingShowMainWindow, then removes the marker whatever its age: a stale marker
// is cleared and reported as not pending.
bool consumeShowMainWindowRequest(double maxAge);

} // namespace ResolveHelperStatus
