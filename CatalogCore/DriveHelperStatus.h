// The drive agent's status file, its did-update notification and the control file of
// pause and cancel requests. No operation reports an error: reads fall back to the
// defaults and failed writes are ignored.
#pragma once

#include "CatalogCore/DriveHelperControl.h"
#include "CatalogCore/DriveHelperSnapshot.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DriveHelperStatus {

// <support root>/drive-helper-status.json and <support root>/drive-helper-control.json.
std::string url();
std::string controlURL();
// The companion file whose flock every read-modify-write of the control file holds,
// so that a request saved by the main application meanwhile is never undone.
std::string controlLockURL();

inline constexpr const char* didUpdateNotification = "com.stavra.orvo.drive-helper.did-update";

// The current moment in the process's time zone with milliseconds, as every
// drive-workflow file stamps it: "2024-05-06T09:08:09.123+02:00".
std::string timestamp();

// DriveHelperSnapshot::empty() when the file is missing or undecodable.
DriveHelperSnapshot load();

// DriveHelperControl::none() when the file is missing, undecodable or has no "paused".
// Read again only when the file changed (its stamp), and looked at no more than four
// times a second: the record may be up to a quarter of a second old.
DriveHelperControl loadControl();
// The next loadControl() reads the file, for a caller that has just changed it by
// other means than saveControl() and clearCancel().
void forgetLoadedControl();
// Replaces the control file (compact) with the request's pause flag and cancel
// request, stamped with a fresh updatedAt.
void saveControl(const DriveHelperControl& control);
// Removes a pending cancel request, whichever drive it names, and keeps the pause
// flag; the drive agent calls it after every scan it finishes. Without a request
// nothing is written.
void clearCancel();

// Replaces the status file (pretty-printed, sorted keys) with exactly this record and
// posts didUpdateNotification when the process's NotifyGate lets it through.
void write(const DriveHelperSnapshot& snapshot);

// The phase writers: each builds a whole new record (fields it does not set are
// absent), stamped now and carrying the control file's pause flag, and writes it.
void watching(const std::optional<std::string>& message = std::nullopt);
// lastMessage is "Scanning <volumeName>".
void scanning(const std::string& volumeName, const std::string& driveId, int64_t files,
              const std::optional<std::string>& currentPath, const std::vector<std::string>& queuedDrives,
              std::optional<double> filesPerSecond, const std::optional<std::string>& scanStartedAt);
// The reason is both lastMessage and deferredReason.
void deferred(const std::optional<std::string>& volumeName, const std::string& reason,
              const std::vector<std::string>& queuedDrives = {});
// The agent stopped: nothing runs until it is started again.
void stopped(const std::string& message);
// After a scan: back to watching, keeping the drive and its count.
void finished(const std::string& volumeName, const std::string& driveId, int64_t files, const std::string& message);

} // namespace DriveHelperStatus
