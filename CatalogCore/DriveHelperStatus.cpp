/*
 * Publishes the agent's progress and passes pause and cancel requests through two JSON files. A
 * phase writer builds a fresh record with stamped(), which takes the pause flag from the cached
 * control record, and hands it to write(), which replaces the status file and then asks NotifyGate
 * whether to announce it. Changes to the control file go through writeControlLocked() under the
 * file lock and drop the cached record afterwards, so this process sees its own change on the next
 * read. The mutex of the cache orders threads of this process; the file lock orders whole
 * read-and-write sequences.
 */
#include "CatalogCore/DriveHelperStatus.h"

#include "CatalogCore/NotifyGate.h"
#include "Platform/Files/FileLock.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/DistributedNotifications.h"
#include "Support/StavraSupportPaths.h"

#include <chrono>
#include <mutex>

namespace DriveHelperStatus {

namespace {

DriveHelperControl readControl(const std::string& path)
{
    // A missing file and an object that does not decode both end as none(), so callers cannot tell
    // "no request" from "unreadable".
    const auto object = JsonFile::readObject(path);
    if (!object) return DriveHelperControl::none();
    return DriveHelperControl::fromJson(*object).value_or(DriveHelperControl::none());
}

// The control file as last read. A scan asks for it before every item it records, so
// the file is looked at no more than a few times a second, and read and parsed again
// only when its stamp changed.
class LoadedControl {
public:
    static LoadedControl& shared()
    {
        static LoadedControl instance;
        return instance;
    }

    DriveHelperControl load(const std::string& path)
    {
        // Held across the look and the read, so a second thread waits and then gets the fresh
        // record instead of reading the file again.
        const std::lock_guard guard(lock_);
        const auto now = std::chrono::steady_clock::now();
        // The steady clock keeps the interval right when the wall clock is set. After a look at 0
        // ms, calls before 250 ms return the held record and a call at 250 ms looks again; another
        // path goes to the file at once.
        if (path == path_ && now - lookedAt_ < lookInterval) return control_;
        lookedAt_ = now;
        // Taken before the read. If the file is replaced in between, the newer contents are held
        // under the older stamp and a later look reads again; a stamp taken after the read could
        // tie old contents to the new file.
        const std::optional<Files::Stamp> stamp = Files::stamp(path);
        if (path == path_ && stamp == stamp_) return control_;
        path_ = path;
        stamp_ = stamp;
        control_ = readControl(path);
        return control_;
    }

    void forget()
    {
        const std::lock_guard guard(lock_);
        // No real path equals the empty one, so both shortcuts in load() fail next time. The old
        // record and stamp can stay, as they are overwritten then.
        path_.clear();
    }

private:
    static constexpr auto lookInterval = std::chrono::milliseconds(250);
    std::mutex lock_;
    std::string path_;
    std::optional<Files::Stamp> stamp_;
    std::chrono::steady_clock::time_point lookedAt_;
    DriveHelperControl control_ = DriveHelperControl::none();
};

// The caller holds the control lock.
void writeControlLocked(bool paused, const std::optional<std::string>& cancelDriveId)
{
    const DriveHelperControl control{paused, cancelDriveId, timestamp()};
    JsonFile::write(controlURL(), control.toJson(), JsonWriter::Style::compact);
    // Without this, a load within the look interval would still return the record from before the
    // write.
    LoadedControl::shared().forget();
}

// A record of the phase, stamped now and carrying the control file's pause flag.
DriveHelperSnapshot stamped(DriveHelperPhase phase)
{
    DriveHelperSnapshot snapshot;
    snapshot.updatedAt = timestamp();
    snapshot.phase = phase;
    snapshot.paused = loadControl().paused;
    return snapshot;
}

} // namespace

std::string url() { return Paths::join(StavraSupportPaths::primaryRoot(), "drive-helper-status.json"); }
std::string controlURL() { return Paths::join(StavraSupportPaths::primaryRoot(), "drive-helper-control.json"); }
std::string controlLockURL() { return controlURL() + ".lock"; }

std::string timestamp() { return Iso8601::formatLocal(Clock::now()); }

DriveHelperSnapshot load()
{
    const auto object = JsonFile::readObject(url());
    if (!object) return DriveHelperSnapshot::empty();
    return DriveHelperSnapshot::fromJson(*object).value_or(DriveHelperSnapshot::empty());
}

DriveHelperControl loadControl() { return LoadedControl::shared().load(controlURL()); }

void forgetLoadedControl() { LoadedControl::shared().forget(); }

void saveControl(const DriveHelperControl& control)
{
    // Nothing is read here, but the lock keeps this write from landing between the read and the
    // write of clearCancel(), which would then overwrite it with older values.
    FileLock lock(controlLockURL());
    writeControlLocked(control.paused, control.cancelDriveId);
}

void clearCancel()
{
    FileLock lock(controlLockURL());
    // Read afresh under the lock: a request saved a moment ago must not be missed.
    const DriveHelperControl control = readControl(controlURL());
    // Only the presence of an id counts, so an empty one is a request too. Returning here also
    // leaves the file's updatedAt as it was.
    if (!control.cancelDriveId) return;
    writeControlLocked(control.paused, std::nullopt);
}

void write(const DriveHelperSnapshot& snapshot)
{
    // A failed replacement still announces: readers then see the last file that stands.
    if (JsonFile::write(url(), snapshot.toJson(), JsonWriter::Style::pretty) == JsonFile::WriteResult::unencodable)
        return;
    // An unencodable record has returned above, before the gate is asked, so it does not count as
    // an announcement and cannot hold back the next one.
    if (NotifyGate::shared().shouldPost(snapshot.phase, Clock::secondsSince1970(Clock::now())))
        DistributedNotifications::post(didUpdateNotification);
}

void watching(const std::optional<std::string>& message)
{
    DriveHelperSnapshot snapshot = stamped(DriveHelperPhase::watching);
    snapshot.lastMessage = message;
    write(snapshot);
}

void scanning(const std::string& volumeName, const std::string& driveId, int64_t files,
              const std::optional<std::string>& currentPath, const std::vector<std::string>& queuedDrives,
              std::optional<double> filesPerSecond, const std::optional<std::string>& scanStartedAt)
{
    DriveHelperSnapshot snapshot = stamped(DriveHelperPhase::scanning);
    snapshot.volumeName = volumeName;
    snapshot.driveId = driveId;
    snapshot.filesScanned = files;
    snapshot.lastMessage = "Scanning " + volumeName;
    snapshot.currentPath = currentPath;
    snapshot.queuedDrives = queuedDrives;
    snapshot.filesPerSecond = filesPerSecond;
    snapshot.scanStartedAt = scanStartedAt;
    write(snapshot);
}

void deferred(const std::optional<std::string>& volumeName, const std::string& reason,
              const std::vector<std::string>& queuedDrives)
{
    DriveHelperSnapshot snapshot = stamped(DriveHelperPhase::deferred);
    snapshot.volumeName = volumeName;
    snapshot.lastMessage = reason;
    snapshot.queuedDrives = queuedDrives;
    snapshot.deferredReason = reason;
    write(snapshot);
}

void stopped(const std::string& message)
{
    DriveHelperSnapshot snapshot = stamped(DriveHelperPhase::idle);
    snapshot.lastMessage = message;
    write(snapshot);
}

void finished(const std::string& volumeName, const std::string& driveId, int64_t files, const std::string& message)
{
    DriveHelperSnapshot snapshot = stamped(DriveHelperPhase::watching);
    snapshot.volumeName = volumeName;
    snapshot.driveId = driveId;
    snapshot.filesScanned = files;
    snapshot.lastMessage = message;
    write(snapshot);
}

} // namespace DriveHelperStatus
