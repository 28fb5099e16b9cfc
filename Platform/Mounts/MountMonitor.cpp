/*
 * Holds the last good mount table and reports how the next one differs from it. When libmount
 * signals a change, the watch callback empties the pending notices and calls checkNow(), which
 * reads the table, runs diff() against the stored one, stores the new one and then calls back if
 * anything changed. If the monitor cannot be set up, nothing is watched and changes are found when
 * checkNow() is called directly.
 */
#include "Platform/Mounts/MountMonitor.h"

#include "Platform/Mounts/SystemPaths.h"

#include <libmount/libmount.h>
#include <map>
#include <poll.h>

namespace {

// The mount that shows at each point: the last one mounted there covers the others.
std::vector<const MountEntry*> visibleMounts(const std::vector<MountEntry>& table)
{
    std::map<std::string_view, size_t> last;
    for (size_t i = 0; i < table.size(); ++i) {
        // A later row overwrites an earlier one at the same point. With rows "/", "/a", "/a" the
        // map ends as "/" = 0 and "/a" = 2, so the loop below leaves out row 1.
        last[table[i].mountPoint] = i;
    }
    std::vector<const MountEntry*> visible;
    for (size_t i = 0; i < table.size(); ++i) {
        if (last[table[i].mountPoint] == i) {
            visible.push_back(&table[i]);
        }
    }
    return visible;
}

bool sameFileSystem(const MountEntry& a, const MountEntry& b)
{
    // The root folder counts as well as the device, so bind mounts of two folders of one disk are
    // different. The source name is not compared.
    return a.major == b.major && a.minor == b.minor && a.root == b.root;
}

// The mounts of `from` that `in` does not show at the same point.
std::vector<const MountEntry*> missing(const std::vector<const MountEntry*>& from, const std::vector<const MountEntry*>& in)
{
    std::map<std::string_view, const MountEntry*> byPoint;
    for (const MountEntry* entry : in) {
        byPoint[entry->mountPoint] = entry;
    }
    std::vector<const MountEntry*> result;
    for (const MountEntry* entry : from) {
        const auto found = byPoint.find(entry->mountPoint);
        // A point that is still in use but shows another file system counts as missing. diff()
        // asks in both directions, which is how such a point becomes an unmount and a mount.
        if (found == byPoint.end() || !sameFileSystem(*found->second, *entry)) {
            result.push_back(entry);
        }
    }
    return result;
}

} // namespace

MountMonitor::MountMonitor(MainLoop& loop, Callback onChange)
    : loop_(loop)
    , onChange_(std::move(onChange))
    , path_(SystemPaths::current().mountInfo)
{
    table_ = MountTable::read(path_);
    // libmount's monitor hears the kernel's own table, so a replaced path is left to
    // checkNow().
    if (path_ != SystemPaths{}.mountInfo) {
        return;
    }
    monitor_ = mnt_new_monitor();
    // A monitor that was made but could not be enabled stays in monitor_, and the destructor
    // releases it.
    if (!monitor_ || mnt_monitor_enable_kernel(monitor_, 1) != 0) {
        return;
    }
    const int fd = mnt_monitor_get_fd(monitor_);
    if (fd >= 0) {
        // The callback captures `this`, which is why the object cannot be copied and why the
        // destructor removes the watch.
        watch_ = loop_.watch(fd, POLLIN, [this](short) {
            // Takes every pending change, then reads the table once for all of them.
            while (mnt_monitor_next_change(monitor_, nullptr, nullptr) == 0) {
            }
            checkNow();
        });
    }
}

MountMonitor::~MountMonitor()
{
    if (watch_) {
        // The descriptor belongs to the monitor, so the loop must let go of it before the monitor
        // is released.
        loop_.unwatch(*watch_);
    }
    if (monitor_) {
        mnt_unref_monitor(monitor_);
    }
}

void MountMonitor::checkNow()
{
    std::vector<MountEntry> table = MountTable::read(path_);
    if (table.empty()) {
        return; // unreadable: a real table always holds "/"
    }
    const std::vector<MountEvent> events = diff(table_, table);
    // Stored before the callback runs, so a callback that calls checkNow() again compares with
    // this table and does not get the same events twice.
    table_ = std::move(table);
    if (!events.empty()) {
        onChange_(events);
    }
}

std::vector<MountEvent> MountMonitor::diff(const std::vector<MountEntry>& before, const std::vector<MountEntry>& after)
{
    const auto old = visibleMounts(before);
    const auto now = visibleMounts(after);
    const auto gone = missing(old, now);
    const auto came = missing(now, old);

    std::vector<bool> renamed(gone.size(), false);
    std::vector<MountEvent> arrivals;
    for (const MountEntry* entry : came) {
        // The event copies the entry, so it stays valid after checkNow() replaces the table that
        // the pointer refers to.
        MountEvent event{MountEvent::Kind::mounted, *entry, {}};
        for (size_t i = 0; i < gone.size(); ++i) {
            // The first unclaimed match in the old table's order is taken. If one file system
            // leaves /a and /b and comes up at /c, the result is /b unmounted and /a renamed to
            // /c.
            if (!renamed[i] && sameFileSystem(*gone[i], *entry)) {
                renamed[i] = true;
                event.kind = MountEvent::Kind::renamed;
                event.previousMountPoint = gone[i]->mountPoint;
                break;
            }
        }
        arrivals.push_back(std::move(event));
    }
    std::vector<MountEvent> events;
    for (size_t i = 0; i < gone.size(); ++i) {
        if (!renamed[i]) {
            events.push_back({MountEvent::Kind::unmounted, *gone[i], {}});
        }
    }
    events.insert(events.end(), arrivals.begin(), arrivals.end());
    return events;
}
