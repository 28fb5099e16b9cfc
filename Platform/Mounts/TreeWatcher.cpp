#include "Platform/Mounts/TreeWatcher.h"

#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// What a landed file shows: entries created, removed, renamed, written or touched. The
// watch is refused on a link (IN_DONT_FOLLOW) or anything but a folder (IN_ONLYDIR).
constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE
    | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

// The kernel's default limit before it grew with memory; used when the real one is unreadable.
constexpr size_t fallbackUserWatches = 8192;

size_t shareOfUserWatches(const std::string& maxUserWatchesPath, unsigned percent)
{
    size_t userWatches = fallbackUserWatches;
    std::string text;
    if (Files::readAll(maxUserWatchesPath, text)) {
        const std::string number = Text::trim(text);
        size_t parsed = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
        if (error == std::errc() && end == number.data() + number.size() && parsed > 0) {
            userWatches = parsed;
        }
    }
    return std::max<size_t>(1, userWatches / 100 * percent + userWatches % 100 * percent / 100);
}

bool isAtOrBelow(const std::string& path, const std::string& root)
{
    return root == "/" || path == root
        || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

} // namespace

struct TreeWatcher::Root {
    std::string path;
    int fd = -1; // the root's own inotify instance, so an overflow costs a rescan of it alone
    std::optional<MainLoop::WatchId> loopWatch;
    int rootWd = -1;
    dev_t device = 0; // of the root folder when its watch began
    std::unordered_map<int, std::string> folders; // watch descriptor → folder
    std::map<std::string, int> descriptors;       // folder → watch descriptor
    std::map<std::string, timespec> polled;       // folders past the watch limit → their last mtime
    // Polled folders whose entries changed lately, with what their files looked like:
    // a file still being written there changes no folder mtime.
    std::map<std::string, std::pair<std::string, int>> hot; // → (files' sizes and mtimes, quiet polls)
    bool active = false;                          // watched or polled since the last watchRoot()
};

namespace {

std::optional<timespec> folderMTime(const std::string& folder)
{
    struct stat status;
    if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return status.st_mtim;
}

bool operator!=(const timespec& a, const timespec& b)
{
    return a.tv_sec != b.tv_sec || a.tv_nsec != b.tv_nsec;
}

// Polls after which a hot folder whose files stayed the same is only checked by its mtime.
constexpr int hotPolls = 3;

// The sizes and modification times of the visible files in the folder, as one text.
std::string filesFingerprint(const std::string& folder)
{
    std::string fingerprint;
    for (const auto& entry : listVisibleEntries(folder).value_or(std::vector<DirectoryEntry>{})) {
        struct stat status;
        if (entry.kind == ItemKind::regularFile && lstat(Paths::join(folder, entry.name).c_str(), &status) == 0) {
            fingerprint += entry.name + '\0' + std::to_string(status.st_size) + ':'
                + std::to_string(status.st_mtim.tv_sec) + '.' + std::to_string(status.st_mtim.tv_nsec) + '\0';
        }
    }
    return fingerprint;
}

} // namespace

TreeWatcher::TreeWatcher(MainLoop& loop, Callback onChanges, Options options)
    : loop_(loop)
    , onChanges_(std::move(onChanges))
    , latency_(options.latency)
    , watchLimit_(shareOfUserWatches(options.maxUserWatchesPath, options.watchSharePercent))
    , pollTimer_(loop.addRepeatingTimer(options.pollInterval, [this] { pollFolders(); }))
{
}

TreeWatcher::TreeWatcher(MainLoop& loop, Callback onChanges)
    : TreeWatcher(loop, std::move(onChanges), Options{})
{
}

TreeWatcher::~TreeWatcher()
{
    loop_.cancelTimer(pollTimer_);
    if (delivery_) {
        loop_.cancelTimer(*delivery_);
    }
    for (auto& [path, root] : roots_) {
        unwatchRoot(*root);
    }
}

std::vector<TreeChange> TreeWatcher::setRoots(const std::vector<std::string>& roots)
{
    std::set<std::string> wanted;
    for (const auto& root : roots) {
        wanted.insert(Paths::standardize(root));
    }
    std::vector<TreeChange> undelivered;
    for (auto it = roots_.begin(); it != roots_.end();) {
        if (wanted.contains(it->first)) {
            ++it;
            continue;
        }
        unwatchRoot(*it->second);
        if (const auto gathered = gathered_.find(it->first); gathered != gathered_.end()) {
            undelivered.push_back({it->first, {gathered->second.directories.begin(), gathered->second.directories.end()},
                gathered->second.rescan});
            gathered_.erase(gathered);
        }
        it = roots_.erase(it);
    }
    for (const auto& path : wanted) {
        auto& root = roots_[path];
        if (!root) {
            root = std::make_unique<Root>();
            root->path = path;
        }
        if (!root->active) {
            watchRoot(*root);
        }
    }
    return undelivered;
}

size_t TreeWatcher::watchCount() const
{
    size_t count = 0;
    for (const auto& [path, root] : roots_) {
        count += root->folders.size();
    }
    return count;
}

size_t TreeWatcher::polledCount() const
{
    size_t count = 0;
    for (const auto& [path, root] : roots_) {
        count += root->polled.size();
    }
    return count;
}

void TreeWatcher::simulateOverflow(const std::string& root)
{
    const auto found = roots_.find(Paths::standardize(root));
    if (found != roots_.end() && found->second->fd >= 0) {
        rewatch(*found->second);
    }
}

// False when the root is not there to watch.
bool TreeWatcher::watchRoot(Root& root)
{
    struct stat status;
    if (lstat(root.path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    root.device = status.st_dev;
    // Without an inotify instance (EMFILE: the user's limit on them) every folder is polled.
    root.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    root.active = true;
    watchTree(root, root.path);
    if (const auto top = root.descriptors.find(root.path); top != root.descriptors.end()) {
        root.rootWd = top->second;
    } else if (!root.polled.contains(root.path)) {
        unwatchRoot(root);
        return false;
    }
    if (root.fd >= 0) {
        Root* watched = &root; // owned by roots_ until unwatchRoot() drops this watch
        root.loopWatch = loop_.watch(root.fd, POLLIN, [this, watched](short) { readEvents(*watched); });
    }
    return true;
}

void TreeWatcher::unwatchRoot(Root& root)
{
    if (root.loopWatch) {
        loop_.unwatch(*root.loopWatch);
        root.loopWatch.reset();
    }
    if (root.fd >= 0) {
        close(root.fd); // drops every watch of the instance
        root.fd = -1;
    }
    root.rootWd = -1;
    root.folders.clear();
    root.descriptors.clear();
    root.polled.clear();
    root.hot.clear();
    root.active = false;
}

// Watches `top` and every folder below it; past the watch limit, folders are polled.
void TreeWatcher::watchTree(Root& root, const std::string& top)
{
    std::vector<std::string> folders{top};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        bool watched = false;
        if (root.fd >= 0 && watchCount() < watchLimit_) {
            const int wd = inotify_add_watch(root.fd, folder.c_str(), watchMask);
            if (wd >= 0) {
                // The same folder reached under a new name (moved, or another mount of it).
                const auto [known, added] = root.folders.try_emplace(wd, folder);
                if (!added && known->second != folder) {
                    root.descriptors.erase(known->second);
                    known->second = folder;
                }
                root.descriptors[folder] = wd;
                watched = true;
            } else if (errno != ENOSPC) {
                continue; // gone already, a link, or not a folder
            }
        }
        if (!watched) {
            const auto mtime = folderMTime(folder);
            if (!mtime) {
                continue;
            }
            root.polled[folder] = *mtime;
        }
        // Listed after the watch is in place (or the mtime taken), so a folder made
        // meanwhile is either listed here or reported.
        if (const auto entries = listVisibleEntries(folder)) {
            for (const auto& entry : *entries) {
                if (entry.kind == ItemKind::directory) {
                    folders.push_back(Paths::join(folder, entry.name));
                }
            }
        }
    }
}

// A polled folder whose mtime moved had entries made, removed or renamed: it is
// reported, folders new in it are watched or polled, and vanished ones are forgotten.
void TreeWatcher::pollFolders()
{
    for (auto& [path, root] : roots_) {
        std::vector<std::string> changed;
        std::vector<std::string> gone;
        for (auto& [folder, mtime] : root->polled) {
            const auto now = folderMTime(folder);
            if (!now) {
                gone.push_back(folder);
            } else if (*now != mtime) {
                mtime = *now;
                changed.push_back(folder);
            }
        }
        if (std::find(gone.begin(), gone.end(), root->path) != gone.end()) {
            unwatchRoot(*root);
            noteRescan(*root, RescanReason::rootGone);
            continue;
        }
        for (const auto& folder : gone) {
            forgetTree(*root, folder);
        }
        for (auto at = root->hot.begin(); at != root->hot.end();) {
            auto& [fingerprint, quiet] = at->second;
            if (std::find(changed.begin(), changed.end(), at->first) == changed.end()) {
                if (std::string now = filesFingerprint(at->first); now != fingerprint) {
                    fingerprint = std::move(now);
                    quiet = 0;
                    noteChange(at->first);
                } else if (++quiet >= hotPolls) {
                    at = root->hot.erase(at);
                    continue;
                }
            }
            ++at;
        }
        for (const auto& folder : changed) {
            for (const auto& entry : listVisibleEntries(folder).value_or(std::vector<DirectoryEntry>{})) {
                const std::string child = Paths::join(folder, entry.name);
                if (entry.kind == ItemKind::directory && !root->descriptors.contains(child)
                    && !root->polled.contains(child)) {
                    watchTree(*root, child);
                }
            }
            root->hot[folder] = {filesFingerprint(folder), 0};
            noteChange(folder);
        }
    }
}

// Drops the watches of `top` and every folder below it: it moved away or was removed,
// and its watch descriptors would report under a stale path.
void TreeWatcher::forgetTree(Root& root, const std::string& top)
{
    const auto forget = [&](std::map<std::string, int>::iterator at) {
        inotify_rm_watch(root.fd, at->second);
        root.folders.erase(at->second);
        return root.descriptors.erase(at);
    };
    if (const auto at = root.descriptors.find(top); at != root.descriptors.end()) {
        forget(at);
    }
    const std::string prefix = top + "/";
    for (auto at = root.descriptors.lower_bound(prefix); at != root.descriptors.end() && at->first.starts_with(prefix);) {
        at = forget(at);
    }
    root.polled.erase(top);
    for (auto at = root.polled.lower_bound(prefix); at != root.polled.end() && at->first.starts_with(prefix);) {
        at = root.polled.erase(at);
    }
    std::erase_if(root.hot, [&](const auto& entry) { return entry.first == top || entry.first.starts_with(prefix); });
}

void TreeWatcher::readEvents(Root& root)
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = read(root.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return; // EAGAIN: all read
        }
        for (const char* at = buffer; at < buffer + got;) {
            const auto& event = *reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event.len;
            if (!handleEvent(root, event)) {
                rewatch(root); // the old instance and whatever it still holds are gone
                return;
            }
        }
    }
}

// Files one event; false when the root's watch cannot go on as it is.
bool TreeWatcher::handleEvent(Root& root, const inotify_event& event)
{
    if (event.mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) {
        return false;
    }
    if (event.wd == root.rootWd && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
        return false;
    }
    const auto folder = root.folders.find(event.wd);
    if (folder == root.folders.end()) {
        return true; // a watch already dropped
    }
    if (event.mask & IN_IGNORED) {
        const auto path = root.descriptors.find(folder->second);
        if (path != root.descriptors.end() && path->second == event.wd) {
            root.descriptors.erase(path);
        }
        root.folders.erase(folder);
        return true;
    }
    // Events about a watched folder itself reach its parent's watch too, with a name;
    // hidden items are never catalogued.
    if (event.len == 0 || event.name[0] == '.') {
        return true;
    }
    const std::string directory = folder->second; // the maps change below
    if (event.mask & IN_ISDIR) {
        const std::string child = Paths::join(directory, event.name);
        if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
            forgetTree(root, child);
        }
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            watchTree(root, child);
        }
    }
    noteChange(directory);
    return true;
}

// Starts the root's watch over after events were lost or its folder went away.
void TreeWatcher::rewatch(Root& root)
{
    const dev_t watched = root.device;
    unwatchRoot(root);
    // When the root's own file system was unmounted, the folder at its path now belongs
    // to another one: nothing lost on the old one can be found there.
    const bool same = watchRoot(root) && root.device == watched;
    if (!same) {
        unwatchRoot(root);
    }
    noteRescan(root, same ? RescanReason::eventsLost : RescanReason::rootGone);
}

void TreeWatcher::noteChange(const std::string& directory)
{
    // The innermost root holding the folder owns the change, also when an outer root's
    // watches saw it.
    const std::string* owner = nullptr;
    for (const auto& [path, root] : roots_) {
        if (isAtOrBelow(directory, path) && (!owner || path.size() > owner->size())) {
            owner = &path;
        }
    }
    if (owner) {
        gathered_[*owner].directories.insert(directory);
        scheduleDelivery();
    }
}

void TreeWatcher::noteRescan(Root& root, RescanReason reason)
{
    gathered_[root.path].rescan = reason;
    scheduleDelivery();
}

void TreeWatcher::scheduleDelivery()
{
    if (!delivery_) {
        delivery_ = loop_.addTimer(latency_, [this] {
            delivery_.reset();
            deliver();
        });
    }
}

void TreeWatcher::deliver()
{
    std::vector<TreeChange> changes;
    for (auto& [root, gathered] : gathered_) {
        changes.push_back({root, {gathered.directories.begin(), gathered.directories.end()}, gathered.rescan});
    }
    gathered_.clear();
    if (!changes.empty()) {
        onChanges_(changes);
    }
}
