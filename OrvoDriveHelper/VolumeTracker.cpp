#include "OrvoDriveHelper/VolumeTracker.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogWrites.h"
#include "CatalogCore/DiskIdentity.h"
#include "CatalogCore/DriveHelperConfig.h"
#include "CatalogCore/DriveHelperStatus.h"
#include "CatalogCore/DriveRecognition.h"
#include "OrvoDriveHelper/DriveHold.h"
#include "OrvoDriveHelper/ScanQueue.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/Log.h"


using namespace std::chrono_literals;

namespace {

constexpr auto uuidCacheLifetime = 60s;
constexpr size_t uuidCacheLimit = 64;

void log(const std::string& line)
{
    Log::info("drive-helper", line);
}

std::string isoNow()
{
    return Iso8601::formatUTC(Clock::now(), true);
}

} // namespace

VolumeTracker::VolumeTracker(CatalogDatabase& catalog, ScanQueue& scans, Options options)
    : catalog_(catalog)
    , scans_(scans)
    , options_(std::move(options))
{
}

void VolumeTracker::refresh(bool announceNew)
{
    const std::vector<DriveVolume> volumes = options_.listVolumes();
    std::map<std::string, Seen> now;
    for (const auto& volume : volumes) {
        now[volume.path()] = Seen{volume, std::nullopt};
    }

    // A path is new when it was not mounted at the last refresh, or something else is
    // mounted there now: its role and its UUID are then found afresh.
    std::set<std::string> newPaths;
    bool changed = now.size() != seen_.size();
    for (auto& [path, entry] : now) {
        const auto before = seen_.find(path);
        if (before == seen_.end() || before->second.volume.mount != entry.volume.mount || before->second.lookAgain) {
            newPaths.insert(path);
            uuidCache_.erase(path);
            changed = true;
        } else {
            entry.role = before->second.role;
        }
    }
    for (const auto& [path, entry] : seen_) {
        const auto after = now.find(path);
        if (after == now.end()) {
            log("Unplugged or unmounted: " + path);
        }
        if (after == now.end() || after->second.volume.mount != entry.volume.mount) {
            scans_.mountLeft(path);
        }
    }
    seen_ = std::move(now);
    for (const auto& volume : volumes) {
        roleOf(volume);
    }
    if (changed) {
        reconcileConnected(volumes);
        options_.onVolumesChanged(volumes, newPaths);
    }
    if (announceNew) {
        for (const auto& volume : volumes) {
            if (newPaths.contains(volume.path())) {
                recognizeAndMaybeScan(volume);
            }
        }
    }
}

DriveCatalogRole VolumeTracker::roleOf(const DriveVolume& volume)
{
    const auto found = seen_.find(volume.path());
    const bool listed = found != seen_.end() && found->second.volume.mount == volume.mount;
    if (listed && found->second.role) {
        return *found->second.role;
    }
    std::optional<DriveCatalogRole> role;
    options_.atMountRoot(volume, [&](const std::string& root) { role = DriveRecognition::role(volume, true, root); });
    if (!role) {
        // Its mount left the path since the listing: the next refresh decides about what
        // is there then. (A mount whose root cannot be opened is left as it is.)
        if (!isMounted(volume)) {
            lookAgain(volume);
        }
        return DriveCatalogRole::system;
    }
    if (listed) {
        found->second.role = role;
    }
    return *role;
}

bool VolumeTracker::isMounted(const DriveVolume& volume) const
{
    const auto mount = options_.mountAt(volume.path());
    return mount && (!volume.mount || *mount == *volume.mount);
}

void VolumeTracker::lookAgain(const DriveVolume& volume)
{
    if (const auto found = seen_.find(volume.path()); found != seen_.end() && found->second.volume.mount == volume.mount) {
        found->second.lookAgain = true;
    }
}

std::optional<DriveVolume> VolumeTracker::listedAt(const std::string& path) const
{
    const auto found = seen_.find(path);
    return found == seen_.end() ? std::nullopt : std::optional(found->second.volume);
}

std::optional<std::string> VolumeTracker::uuidOf(const DriveVolume& volume)
{
    if (volume.mount) {
        return volume.uuid ? std::optional(Text::lowercased(*volume.uuid)) : std::nullopt;
    }
    if (!volume.isNetwork) {
        return cachedUUID(volume);
    }
    const auto uuid = options_.volumeUUID(volume.path());
    return uuid ? std::optional(Text::lowercased(*uuid)) : std::nullopt;
}

std::string VolumeTracker::driveIdOf(const DriveVolume& volume)
{
    const auto uuid = uuidOf(volume);
    return uuid ? *uuid : DiskIdentity::pathId(volume.path());
}

void VolumeTracker::recognizeAndMaybeScan(const DriveVolume& volume)
{
    if (DriveRecognition::isOriginCatalogName(volume.name)) {
        log("Skipping origin card " + volume.name + " (name gate)");
        return;
    }
    const DriveCatalogRole role = roleOf(volume);
    if (role == DriveCatalogRole::origin) {
        log("Skipping origin card " + volume.name);
        return;
    }
    if (role != DriveCatalogRole::destination) {
        return;
    }

    const auto uuid = uuidOf(volume);
    const std::string driveId = driveIdOf(volume);
    CatalogWrites::upsertDrive(catalog_, driveId, uuid, std::nullopt, volume.name, volume.path(), volume.capacity,
        volume.available, isoNow(), true);
    // A catalog that cannot be used (found so by this write, or before) gets no scan:
    // the agent recognises the drive again once it can.
    if (catalog_.problem()) {
        return;
    }
    log("Recognized destination " + volume.name + " id=" + driveId);

    const DriveHelperConfig config = DriveHelperConfig::load();
    // The role above is already destination with the layout inspected, which is all the
    // automatic-scan rule asks beyond the mode.
    if (normalized(config.autoScan) == DriveHelperAutoScan::off) {
        DriveHelperStatus::watching("Recognized " + volume.name);
        return;
    }
    for (const auto& row : CatalogWrites::allDrives(catalog_)) {
        if (row.driveId == driveId) {
            if (row.lastScanAt) {
                log("Skipping rescan of " + volume.name + " (already indexed)");
                return;
            }
            break;
        }
    }
    if (DriveHold::heldByTransferOrPause(volume.path())) {
        scans_.deferScan(volume, driveId, ScanQueue::backupReason(volume.name));
        return;
    }
    scans_.enqueueScan(volume, driveId);
}

void VolumeTracker::reconcileConnected(const std::vector<DriveVolume>& volumes)
{
    if (catalog_.problem()) {
        return;
    }
    const std::string now = isoNow();
    // A row is connected by its id alone: a card or another drive mounted at a drive's
    // old path is not that drive.
    std::set<std::string> mountedIds;
    for (const auto& volume : volumes) {
        if (roleOf(volume) != DriveCatalogRole::destination) {
            continue;
        }
        const std::string driveId = driveIdOf(volume);
        mountedIds.insert(driveId);
        CatalogWrites::upsertDrive(catalog_, driveId, uuidOf(volume), std::nullopt, volume.name, volume.path(),
            volume.capacity, volume.available, now, true);
    }
    for (const auto& row : CatalogWrites::allDrives(catalog_)) {
        const bool mounted = mountedIds.contains(row.driveId);
        if (mounted != row.connected) {
            CatalogWrites::upsertDrive(catalog_, row.driveId, row.diskUUID, std::nullopt, row.name, row.mountPath,
                row.totalSize, row.freeSpace, row.lastSeen, mounted);
        }
    }
}

std::optional<std::string> VolumeTracker::cachedUUID(const DriveVolume& volume)
{
    if (volume.isNetwork) {
        return std::nullopt;
    }
    const std::string path = volume.path();
    const Date now = Clock::now();
    if (const auto found = uuidCache_.find(path); found != uuidCache_.end() && now - found->second.at < uuidCacheLifetime) {
        return found->second.uuid;
    }
    auto uuid = options_.volumeUUID(path);
    if (uuid) {
        uuid = Text::lowercased(*uuid);
    }
    uuidCache_[path] = CachedUUID{uuid, now};
    if (uuidCache_.size() > uuidCacheLimit) {
        std::erase_if(uuidCache_, [&](const auto& entry) { return !seen_.contains(entry.first); });
    }
    return uuid;
}
