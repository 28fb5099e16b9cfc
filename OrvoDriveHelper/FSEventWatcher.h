// Watches the roots of the mounted destination drives and collects, per root, the
// folders that changed since the last walk, so that the agent walks a root once it has
// been quiet for a while. Changes come from a recursive inotify watcher; when they can
// no longer be told folder by folder the root is marked for a whole walk.
#pragma once

#include "Platform/Mounts/TreeWatcher.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/MainLoop.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class FSEventWatcher {
public:
    // What one walk of a root is asked to cover.
    struct Request {
        std::vector<std::string> dirs; // sorted ascending
        bool fullVolume = false;
    };

    // The inotify watcher gathers changes for 5 s before handing them over.
    static TreeWatcher::Options defaultOptions();

    // Runs on the loop's thread, as do setRoots() and the change callback.
    explicit FSEventWatcher(MainLoop& loop, TreeWatcher::Options options = defaultOptions());
    FSEventWatcher(const FSEventWatcher&) = delete;
    FSEventWatcher& operator=(const FSEventWatcher&) = delete;

    // Watches exactly these roots. The collected changes of a root that stays are kept;
    // those of a root that leaves the list are handed back, by root.
    std::map<std::string, Request> setRoots(std::vector<std::string> roots);
    std::vector<std::string> roots() const;

    // The roots whose last change is at least that many seconds old, sorted.
    std::vector<std::string> quietRoots(double quietFor) const;
    // Hands over what was collected for the root and forgets it; nothing when nothing was.
    std::optional<Request> takeRequest(const std::string& root);

    // Files one change under the root that owns the path (the longest root that is the
    // path or one of its parents); a full change asks for a walk of the whole root.
    void noteChange(const std::string& path, bool full);

    // For tests: the kernel's event queue overflowed for that root.
    void simulateOverflow(const std::string& root);

private:
    struct Pending {
        std::set<std::string> dirs;
        bool full = false;
        Date at;
    };

    void onChanges(const std::vector<TreeChange>& changes);
    static void collect(Pending& entry, const TreeChange& change);
    static Request requestOf(const Pending& entry);

    mutable std::mutex lock_; // guards roots_ and pending_
    std::vector<std::string> roots_;
    std::map<std::string, Pending> pending_;
    TreeWatcher tree_;
};
