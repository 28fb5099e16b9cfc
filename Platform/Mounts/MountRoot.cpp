#include "Platform/Mounts/MountRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

MountRoot::MountRoot(const std::string& mountPoint, const MountIdentity& expected)
{
    const int fd = open(mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // The folder opened is the one at the point now; only its own mount id says whether
    // that is still the mount the caller decided on, or the folder under it.
    struct statx status {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 && (status.stx_mask & STATX_MNT_ID)
        && status.stx_mnt_id == static_cast<uint64_t>(expected.id) && status.stx_dev_major == expected.major
        && status.stx_dev_minor == expected.minor) {
        fd_ = fd;
    } else {
        close(fd);
    }
}

MountRoot::~MountRoot()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string MountRoot::path() const
{
    return "/proc/self/fd/" + std::to_string(fd_);
}
