// The root folder of one mount, held open: what is read through it belongs to that
// mount, whatever is mounted at its point meanwhile (a card moved onto a drive's path,
// a bare folder left by an unmount).
#pragma once

#include "Platform/Mounts/MountTable.h"

#include <string>

class MountRoot {
public:
    // Opens the folder at the mount point when the mount there is the expected one;
    // stays closed otherwise.
    MountRoot(const std::string& mountPoint, const MountIdentity& expected);
    ~MountRoot();
    MountRoot(const MountRoot&) = delete;
    MountRoot& operator=(const MountRoot&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // A path that reaches the held folder (through /proc/self/fd), for code that takes
    // paths; valid while this object lives.
    std::string path() const;

private:
    int fd_ = -1;
};
