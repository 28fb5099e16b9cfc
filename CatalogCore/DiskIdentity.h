// The identity of the volume a path lies on: its file system's UUID, and the stable id
// the catalog files a drive under when it knows nothing better.
#pragma once

#include <optional>
#include <string>

struct MountEntry;
struct SystemPaths;

namespace DiskIdentity {

// The UUID of the file system the path lies on, as the system reports it (case kept):
// the udev by-uuid link of its device, else what libblkid reads from the device.
// Nothing for network shares and memory file systems, and when neither source knows it.
std::optional<std::string> volumeUUID(const std::string& path);

// The UUID of the file system of that mount of a table already read.
std::optional<std::string> mountUUID(const MountEntry& mount, const SystemPaths& paths);

// volumeUUID() of a mount point: nothing for a path that is no mount point, which would
// otherwise get the UUID of the file system holding the folder. What the drive agent
// files a mounted drive under.
std::optional<std::string> mountPointUUID(const std::string& path);

// volumeUUID() in lower case, else pathId().
std::string stableId(const std::string& path);

// "path:" followed by the standardized path: the id of a volume without a UUID.
std::string pathId(const std::string& path);

} // namespace DiskIdentity
