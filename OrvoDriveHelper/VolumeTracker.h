// Follows the volumes mounted in the volumes root for the drive agent: notices new and
// vanished mount points and mounts that changed under one, decides each mount's role
// (its layout inspected) when it appears, records destination drives in the catalog,
// hands new ones to the scan queue and keeps every drive's connected flag in step.
// Runs on the main loop's thread.
#pragma once

#include "CatalogCore/DriveCatalogRole.h"
#include "CatalogCore/DriveVolume.h"
#include "Platform/Clock.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CatalogDatabase;
class ScanQueue;

class VolumeTracker {
public:
    struct Options {
        std::function<std::vector<DriveVolume>()> listVolumes; // the mounted volumes
        // The UUID of the file system mounted at exactly that path.
        std::function<std::optional<std::string>(const std::string&)> volumeUUID;
        // What tells one mount at that path from another (mount id and device); nothing
        // when the path is no mount point.
        std::function<std::optional<std::string>(const std::string&)> mountAt;
        // Called with the listing whenever the set of mounts changed, and the paths where
        // a mount is new (also one that took the place of another).
        std::function<void(const std::vector<DriveVolume>&, const std::set<std::string>& newPaths)> onVolumesChanged;
    };

    VolumeTracker(CatalogDatabase& catalog, ScanQueue& scans, Options options);
    VolumeTracker(const VolumeTracker&) = delete;
    VolumeTracker& operator=(const VolumeTracker&) = delete;

    // Lists the volumes; when the mounts changed, reconciles the connected flags and
    // reports the listing; with announceNew, recognises every new mount.
    void refresh(bool announceNew);
    void recognizeAndMaybeScan(const DriveVolume& volume);
    void reconcileConnected(const std::vector<DriveVolume>& volumes);
    std::optional<std::string> cachedUUID(const DriveVolume& volume);
    // The catalog's id of the drive mounted there: its UUID, else its path.
    std::string driveIdOf(const DriveVolume& volume);
    // Decided once per mount, when it appears; a path that is no mount point gets the
    // role without a memo.
    DriveCatalogRole roleOf(const DriveVolume& volume);
    // True while the volume's path is a mount point.
    bool isMounted(const DriveVolume& volume) const;

private:
    struct CachedUUID {
        std::optional<std::string> uuid;
        Date at;
    };
    struct Seen {
        std::string mount;
        std::optional<DriveCatalogRole> role;
    };

    CatalogDatabase& catalog_;
    ScanQueue& scans_;
    const Options options_;
    // The mounts of the last refresh by path, each with its role once decided.
    std::map<std::string, Seen> seen_;
    std::map<std::string, CachedUUID> uuidCache_;
};
