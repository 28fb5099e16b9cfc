// Where the kernel and udev publish what the volume code reads. Every path can be
// replaced, since a test machine may have no /dev/disk and its mounts are not a test's.
#pragma once

#include <string>

struct SystemPaths {
    std::string mountInfo = "/proc/self/mountinfo";
    std::string diskByUUID = "/dev/disk/by-uuid";
    std::string sysBlock = "/sys/block";

    // The paths in force: these defaults, or the ones a test installed.
    static SystemPaths current();

    // Installs replacement paths for the lifetime of the object (tests only).
    class Override {
    public:
        explicit Override(SystemPaths paths);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;
    };
};
