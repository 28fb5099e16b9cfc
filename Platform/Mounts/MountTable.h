// The mounts as the kernel lists them in mountinfo, read through libmount, and what the
// volume code learns from one: whether its data is on another machine, where it would
// be remounted from, its capacity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
    std::string mountPoint; // absolute, with the kernel's octal escapes undone
    int id = 0;             // the kernel's mount id: a new mount at the same point gets a new one
    std::string root;       // the folder of the file system mounted there ("/" for all of it)
    std::string fsType;     // "ext4", "cifs", "fuse.sshfs" ...
    std::string source;     // "/dev/sdb1", "//server/share", "server:/export" ...
    unsigned major = 0;     // the device number the mount's files report
    unsigned minor = 0;
};

// What tells one mount from another, also from a later one at the same point: the
// kernel's mount id and the device its files report.
struct MountIdentity {
    int id = 0;
    unsigned major = 0;
    unsigned minor = 0;

    bool operator==(const MountIdentity&) const = default;
};

struct VolumeCapacity {
    int64_t total = 0;     // bytes
    int64_t available = 0; // bytes an unprivileged user may still write
};

namespace MountTable {

// One entry per well-formed line of mountinfo text, in the kernel's order (a later
// mount at the same point covers an earlier one); malformed lines are passed over.
std::vector<MountEntry> parse(std::string_view mountInfo);

// parse() of the file; empty when it cannot be read.
std::vector<MountEntry> read(const std::string& mountInfoPath);

// The mount an absolute, symlink-free path lies on: the longest mount point that is the
// path or one of its parents, the last mounted of several at that point. Null when none.
const MountEntry* containing(const std::vector<MountEntry>& table, std::string_view path);

// The mount at exactly that mount point (the last mounted of several), or null.
const MountEntry* at(const std::vector<MountEntry>& table, std::string_view mountPoint);

MountIdentity identity(const MountEntry& entry);

// True for the file-system types whose data lives on another machine.
bool isNetworkFileSystem(std::string_view fsType);

// Where the mount would be remounted from: for a network file system the share's URL
// ("smb://server/share", "nfs://server/export"), never with a user name or password in
// it; for a loop device the path of its backing file (a disk image); else nothing.
std::optional<std::string> remountURL(const MountEntry& entry, const std::string& sysBlockPath);

// statvfs of a path on the volume; nothing when it fails.
std::optional<VolumeCapacity> capacity(const std::string& path);

} // namespace MountTable
