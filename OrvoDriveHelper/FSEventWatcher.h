// Watches the roots of the mounted destination drives and collects, per root, the
// folders that changed since the last walk, so that the agent walks a root once it has
// been quiet for a while. Changes come from a recursive inotify watcher; when they can
// no longer be told folder by folder the root is marked for a whole walk.
#pragma once

#include "Platform/Mounts/TreeWatcher.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/MainLoop.h"

#include <functional>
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

    // Called with what changes just seen added to what was collected, by root.
    using NewChanges = std::function<void(const std::map<std::string, Request>&)>;

    // The inotify watcher hands changes over as it reads them, so that they can be kept
    // on disk at once; the quiet period gathers them.
    static TreeWatcher::Options defaultOptions();

    // Runs on the loop's thread, as do setRoots() and the callback.
    explicit FSEventWatcher(MainLoop& loop, TreeWatcher::Options options = defaultOptions(), NewChanges onNewChanges = {});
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
    // What is collected for each root, left in place.
    std::map<std::string, Request> collected() const;
    // Files again, under a watched root, what was handed over and not walked to its end,
    // as quiet as it was: the next look for quiet roots finds it. False when the root is
    // not watched.
    bool putBack(const std::string& root, const Request& request);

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
    // Files the change under its root; the root when that added something new to it.
    const std::string* fileChange(const std::string& path, bool full);
    static void collect(Pending& entry, const TreeChange& change);
    static Request requestOf(const Pending& entry);

    mutable std::mutex lock_; // guards roots_ and pending_
    std::vector<std::string> roots_;
    std::map<std::string, Pending> pending_;
    NewChanges onNewChanges_;
    TreeWatcher tree_;
};
