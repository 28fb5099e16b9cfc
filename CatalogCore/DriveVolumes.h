// The volumes mounted right now, without the system's support volumes, developer
// runtimes, installers and disk images. The only place where the drive side of the
// library asks the system which volumes exist.
#pragma once

#include "CatalogCore/DriveVolume.h"

#include <string>
#include <vector>

namespace DriveVolumes {

// Sorted by name (case-insensitive, stable). Reading mounts can block for long on
// sleeping disks and network shares, so on the main thread this only lists the mount
// points in the volumes root: "/" plus one record per mount point, each marked as a
// network volume, without sizes. A folder that is no mount point is never a volume, and
// a file system mounted at several points in the volumes root is listed at the first.
// Every listed mount point carries its mount and UUID from the listing's own read of the
// mount table. With probe, volumes get their capacities, and volumes-root folders the mount table
// did not name are woken and looked at again.
std::vector<DriveVolume> mounted(bool probe = false);

// Touches a volume that may be asleep or not mounted yet; every outcome is ignored.
void wake(const std::string& url);

} // namespace DriveVolumes
