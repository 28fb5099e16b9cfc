// Tells the main loop when volumes are mounted, unmounted or renamed. libmount's monitor
// says when the kernel's mount table changed; each change is read as a whole and
// compared with the table read before it.
#pragma once

#include "Platform/Mounts/MountTable.h"
#include "Platform/Process/MainLoop.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct libmnt_monitor;

struct MountEvent {
    enum class Kind { mounted, unmounted, renamed };
    Kind kind = Kind::mounted;
    MountEntry mount;               // as mounted now; for unmounted, as it was
    std::string previousMountPoint; // renamed only: where the same file system was before
};

class MountMonitor {
public:
    using Callback = std::function<void(const std::vector<MountEvent>&)>;

    // Reads the table at SystemPaths' mountinfo as the starting point and watches the
    // kernel's table on the loop; the callback runs there. A replaced path (a test's
    // fixture) is only read by checkNow().
    MountMonitor(MainLoop& loop, Callback onChange);
    ~MountMonitor();
    MountMonitor(const MountMonitor&) = delete;
    MountMonitor& operator=(const MountMonitor&) = delete;

    // Reads the table again and reports what changed since the last read. A table that
    // cannot be read is no change.
    void checkNow();

    // The changes from one table to the next: a mount point that vanished is unmounted,
    // one that appeared is mounted, and the same file system (device and folder of it)
    // gone from one point and come at another is renamed. A point where another file
    // system now covers the old one is both unmounted and mounted. Unmounts come first in
    // the old table's order, then renames and mounts in the new table's order.
    static std::vector<MountEvent> diff(const std::vector<MountEntry>& before, const std::vector<MountEntry>& after);

private:
    MainLoop& loop_;
    Callback onChange_;
    std::string path_;
    std::vector<MountEntry> table_;
    libmnt_monitor* monitor_ = nullptr;
    std::optional<MainLoop::WatchId> watch_;
};
