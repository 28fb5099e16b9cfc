// Follows the volumes mounted in the volumes root for the drive agent: notices new and
// vanished mount points and mounts that changed under one, decides each mount's role
// (its layout inspected) when it appears, records destination drives in the catalog,
// hands new ones to the scan queue and keeps every drive's connected flag in step.
// Runs on the main loop's thread.
#pragma once

#include "CatalogCore/DriveCatalogRole.h"
#include "CatalogCore/DriveVolume.h"
#include "Platform/Process/Clock.h"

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
    // Runs the work with a path that reaches the root of exactly the mount the volume was
    // listed with; false, without running it, when that mount has left its path.
    using AtMountRoot = std::function<bool(const DriveVolume&, const std::function<void(const std::string&)>&)>;

    struct Options {
        // The mounted volumes, each with its mount and UUID from the listing's one read of
        // the mount table.
        std::function<std::vector<DriveVolume>()> listVolumes;
        // The UUID of the file system mounted at exactly that path, for a volume that
        // comes without one from a listing ("/").
        std::function<std::optional<std::string>(const std::string&)> volumeUUID;
        // The mount at that path now; nothing when the path is no mount point.
        std::function<std::optional<MountIdentity>(const std::string&)> mountAt;
        AtMountRoot atMountRoot;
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
    // A drive is connected while a destination listed now has its id.
    void reconcileConnected(const std::vector<DriveVolume>& volumes);
    std::optional<std::string> cachedUUID(const DriveVolume& volume);
    // The catalog's id of the drive mounted there: its UUID, else its path.
    std::string driveIdOf(const DriveVolume& volume);
    // Decided once per mount, when it appears, by looking at that mount alone; a path
    // that is no mount point gets the role without a memo.
    DriveCatalogRole roleOf(const DriveVolume& volume);
    // True while the mount the volume was listed with is at its path.
    bool isMounted(const DriveVolume& volume) const;
    // The mount the volume was listed with was found gone from its path (by a scan, or the
    // look at its layout) where no refresh may have seen it go: the next refresh takes
    // whatever is mounted there as new, even that mount back (a card pulled and pushed
    // back can come with the same mount id and device).
    void lookAgain(const DriveVolume& volume);
    // The volume of the last refresh at that path.
    std::optional<DriveVolume> listedAt(const std::string& path) const;

private:
    struct CachedUUID {
        std::optional<std::string> uuid;
        Date at;
    };
    struct Seen {
        DriveVolume volume;
        std::optional<DriveCatalogRole> role;
        bool lookAgain = false;
    };

    // The lower-case UUID the volume was listed with, else the one looked up for its path.
    std::optional<std::string> uuidOf(const DriveVolume& volume);

    CatalogDatabase& catalog_;
    ScanQueue& scans_;
    const Options options_;
    // The mounts of the last refresh by path, each with its role once decided.
    std::map<std::string, Seen> seen_;
    std::map<std::string, CachedUUID> uuidCache_;
};
