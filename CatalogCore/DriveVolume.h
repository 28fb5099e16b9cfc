// One mounted volume as the drive side of the library sees it.
#pragma once

#include "Platform/Files/Paths.h"
#include "Platform/Mounts/MountTable.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct DriveVolume {
    std::string url;                    // the volume's root folder
    std::string name;                   // its display name
    std::optional<int64_t> capacity{};  // total bytes, when asked for and reported
    std::optional<int64_t> available{}; // free bytes, when asked for and reported
    bool pathOnline = true;
    // Remote or not local: callers skip identity and disk-image probes for it.
    bool isNetwork = false;
    // Where the system would remount it from: a share URL ("smb://server/share") or the
    // path of the disk image file behind it.
    std::optional<std::string> remountURL{};
    // As the listing's own read of the mount table found them: the mount at the path,
    // told apart from a later one there, and its file system's UUID (case kept). Every
    // decision about the volume comes from that one read.
    std::optional<MountIdentity> mount{};
    std::optional<std::string> uuid{};

    // The root's standardized path.
    std::string path() const { return Paths::standardize(url); }

    bool operator==(const DriveVolume&) const = default;
};

template <>
struct std::hash<DriveVolume> {
    size_t operator()(const DriveVolume& volume) const noexcept;
};
