/*
 * Keeps the last parsed mount table and turns a later one into mounted, unmounted and renamed
 * events. The constructor reads the starting table and has the loop poll an open descriptor of the
 * mountinfo file; a wake-up there runs checkNow(), which reads the text again through the path.
 * diff() works on the two tables alone: it narrows each to its visible mounts, takes what is
 * missing in either direction, then pairs the two lists to find renames.
 */
#include "Platform/MountMonitor.h"

#include "Platform/Files.h"
#include "Platform/SystemPaths.h"

#include <fcntl.h>
#include <map>
#include <poll.h>
#include <unistd.h>

namespace {

// The mount that shows at each point: the last one mounted there covers the others.
std::vector<const MountEntry*> visibleMounts(const std::vector<MountEntry>& table)
{
    // Keys and returned pointers both refer into `table`, so the caller must keep it alive and
    // unchanged while it uses the result.
    std::map<std::string_view, size_t> last;
    for (size_t i = 0; i < table.size(); ++i) {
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
    return a.major == b.major && a.minor == b.minor && a.root == b.root;
}

// The mounts of `from` that `in` does not show at the same point.
std::vector<const MountEntry*> missing(const std::vector<const MountEntry*>& from, const std::vector<const MountEntry*>& in)
{
    // Points are unique here because the lists come from visibleMounts(), so no entry overwrites
    // another.
    std::map<std::string_view, const MountEntry*> byPoint;
    for (const MountEntry* entry : in) {
        byPoint[entry->mountPoint] = entry;
    }
    std::vector<const MountEntry*> result;
    for (const MountEntry* entry : from) {
        const auto found = byPoint.find(entry->mountPoint);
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
    std::string text;
    if (Files::readAll(path_, text)) {
        table_ = MountTable::parse(text);
    }
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ >= 0) {
        // Only POLLPRI: mountinfo is always readable.
        watch_ = loop_.watch(fd_, POLLPRI, [this](short) { checkNow(); });
    }
}

MountMonitor::~MountMonitor()
{
    if (watch_) {
        // Unwatch before closing, or the loop could go on polling a number that the system has
        // given to another file.
        loop_.unwatch(*watch_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

void MountMonitor::checkNow()
{
    std::string text;
    if (!Files::readAll(path_, text)) {
        return;
    }
    std::vector<MountEntry> table = MountTable::parse(text);
    // Compare before the move below, which replaces the old table that diff() reads.
    const std::vector<MountEvent> events = diff(table_, table);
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

    // Marks the vanished mounts already paired with an arrival. One vanished mount explains at
    // most one rename, so a second arrival of the same file system counts as mounted.
    std::vector<bool> renamed(gone.size(), false);
    std::vector<MountEvent> arrivals;
    for (const MountEntry* entry : came) {
        MountEvent event{MountEvent::Kind::mounted, *entry, {}};
        for (size_t i = 0; i < gone.size(); ++i) {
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
