// Watches folder trees for changes through inotify: every folder below each root, new
// folders as they appear, never through a symbolic link. Hidden items (names beginning
// with ".") are left out, as the catalog leaves them out. Changes reach a callback on
// the main loop as the folders they happened in, gathered per root; when changes can no
// longer be told folder by folder the root is marked for a rescan instead. Folders past
// the watcher's share of the user's inotify watches are not lost: their modification
// times are checked at an interval, and a folder whose entries changed is reported like
// a watched one; for a few intervals after, its files' sizes and times are compared too,
// so a file still being written there is seen growing.
#pragma once

#include "Platform/Process/MainLoop.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct inotify_event;

// Why a whole root must be walked again.
enum class RescanReason {
    eventsLost, // the kernel's event queue overflowed, or a file system was unmounted below the root
    rootGone,   // the root was deleted, moved or unmounted and is not watched any more
                // (the folder there now, if any, is not the one that was watched)
};

struct TreeChange {
    std::string root;
    std::vector<std::string> directories; // folders whose entries changed, sorted, each once
    std::optional<RescanReason> rescan;   // set when the folders above are not the whole story
};

class TreeWatcher {
public:
    struct Options {
        // Changes are gathered for this long after the first one before the callback runs.
        std::chrono::milliseconds latency{0};
        // The user's inotify watch limit, shared with every other program they run.
        std::string maxUserWatchesPath = "/proc/sys/fs/inotify/max_user_watches";
        // At most this share of that limit is used, over all roots, leaving the rest to the
        // user's file managers, editors and sync tools.
        unsigned watchSharePercent = 50;
        // How often the folders past that share are checked.
        std::chrono::milliseconds pollInterval{10000};
    };
    using Callback = std::function<void(const std::vector<TreeChange>&)>;

    // Everything runs on the loop's thread: construction, setRoots(), the callback.
    TreeWatcher(MainLoop& loop, Callback onChanges, Options options);
    TreeWatcher(MainLoop& loop, Callback onChanges);
    ~TreeWatcher();
    TreeWatcher(const TreeWatcher&) = delete;
    TreeWatcher& operator=(const TreeWatcher&) = delete;

    // Watches these roots and no others. Roots already watched go on without losing a
    // change; one whose watch ended (rootGone) is watched afresh by the next call that
    // lists it, when it is there again. Returns what was gathered for the roots it stops
    // watching and not yet handed to the callback.
    // A root must be a folder itself, not a link to one.
    std::vector<TreeChange> setRoots(const std::vector<std::string>& roots);

    // inotify watches held over all roots, and the most this watcher will hold.
    size_t watchCount() const;
    // Folders checked at the poll interval instead, over all roots.
    size_t polledCount() const;
    size_t watchLimit() const { return watchLimit_; }

    // For tests: handles an event-queue overflow of that root as if the kernel had sent one.
    void simulateOverflow(const std::string& root);

private:
    struct Root;
    struct Gathered {
        std::set<std::string> directories;
        std::optional<RescanReason> rescan;
    };
    Root* rootAt(const std::string& path);
    bool watchRoot(Root& root);
    void unwatchRoot(Root& root);
    void watchTree(Root& root, const std::string& top);
    void pollFolders();
    void forgetTree(Root& root, const std::string& top);
    void readEvents(Root& root);
    bool handleEvent(Root& root, const inotify_event& event);
    void rewatch(Root& root);
    void noteChange(const std::string& directory);
    void noteRescan(Root& root, RescanReason reason);
    void scheduleDelivery();
    void deliver();

    MainLoop& loop_;
    Callback onChanges_;
    std::chrono::milliseconds latency_;
    size_t watchLimit_;
    std::map<std::string, std::unique_ptr<Root>> roots_;
    std::map<std::string, Gathered> gathered_; // by root
    std::optional<MainLoop::TimerId> delivery_;
    MainLoop::TimerId pollTimer_;
};
