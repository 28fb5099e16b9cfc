#include "OrvoDriveHelper/FSEventWatcher.h"

#include <algorithm>

using namespace std::chrono_literals;

TreeWatcher::Options FSEventWatcher::defaultOptions()
{
    TreeWatcher::Options options;
    options.latency = 0ms;
    return options;
}

FSEventWatcher::FSEventWatcher(MainLoop& loop, TreeWatcher::Options options, NewChanges onNewChanges)
    : onNewChanges_(std::move(onNewChanges))
    , tree_(loop, [this](const std::vector<TreeChange>& changes) { onChanges(changes); }, std::move(options))
{
}

std::map<std::string, FSEventWatcher::Request> FSEventWatcher::setRoots(std::vector<std::string> roots)
{
    std::sort(roots.begin(), roots.end());
    // Also with an unchanged list: a root whose watch ended because it went away is
    // watched again once it is back, and the others go on untouched.
    const std::vector<TreeChange> undelivered = tree_.setRoots(roots);
    std::map<std::string, Pending> leaving;
    for (const auto& change : undelivered) {
        collect(leaving[change.root], change);
    }
    {
        const std::lock_guard guard(lock_);
        if (roots != roots_) {
            roots_ = roots;
            for (auto entry = pending_.begin(); entry != pending_.end();) {
                if (std::binary_search(roots_.begin(), roots_.end(), entry->first)) {
                    ++entry;
                    continue;
                }
                Pending& left = leaving[entry->first];
                left.dirs.merge(entry->second.dirs);
                left.full = left.full || entry->second.full;
                entry = pending_.erase(entry);
            }
        }
    }
    std::map<std::string, Request> left;
    for (const auto& [root, entry] : leaving) {
        if (entry.full || !entry.dirs.empty()) {
            left[root] = requestOf(entry);
        }
    }
    return left;
}

std::vector<std::string> FSEventWatcher::roots() const
{
    const std::lock_guard guard(lock_);
    return roots_;
}

std::vector<std::string> FSEventWatcher::quietRoots(double quietFor) const
{
    const std::lock_guard guard(lock_);
    const Date now = Clock::now();
    std::vector<std::string> quiet;
    for (const auto& [root, entry] : pending_) {
        if (std::chrono::duration<double>(now - entry.at).count() >= quietFor) {
            quiet.push_back(root);
        }
    }
    return quiet; // the map keeps them sorted
}

std::optional<FSEventWatcher::Request> FSEventWatcher::takeRequest(const std::string& root)
{
    const std::lock_guard guard(lock_);
    const auto found = pending_.find(root);
    if (found == pending_.end()) {
        return std::nullopt;
    }
    Request request = requestOf(found->second);
    pending_.erase(found);
    return request;
}

std::map<std::string, FSEventWatcher::Request> FSEventWatcher::collected() const
{
    const std::lock_guard guard(lock_);
    std::map<std::string, Request> requests;
    for (const auto& [root, entry] : pending_) {
        requests[root] = requestOf(entry);
    }
    return requests;
}

bool FSEventWatcher::putBack(const std::string& root, const Request& request)
{
    const std::lock_guard guard(lock_);
    if (!std::binary_search(roots_.begin(), roots_.end(), root)) {
        return false;
    }
    // A new entry dates from the distant past: quiet at once. One that collected changes
    // meanwhile keeps their time.
    Pending& entry = pending_.try_emplace(root, Pending{.dirs = {}, .full = false, .at = Clock::distantPast()}).first->second;
    entry.dirs.insert(request.dirs.begin(), request.dirs.end());
    entry.full = entry.full || request.fullVolume;
    return true;
}

FSEventWatcher::Request FSEventWatcher::requestOf(const Pending& entry)
{
    return {.dirs = {entry.dirs.begin(), entry.dirs.end()}, .fullVolume = entry.full};
}

void FSEventWatcher::collect(Pending& entry, const TreeChange& change)
{
    entry.dirs.insert(change.directories.begin(), change.directories.end());
    // A root whose file system went away asks for nothing: what is at its path now is not
    // what was watched.
    entry.full = entry.full || change.rescan == RescanReason::eventsLost;
}

void FSEventWatcher::noteChange(const std::string& path, bool full)
{
    const std::lock_guard guard(lock_);
    fileChange(path, full);
}

const std::string* FSEventWatcher::fileChange(const std::string& path, bool full)
{
    const std::string* owner = nullptr;
    for (const auto& root : roots_) {
        const bool inside = path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
        if (inside && (!owner || root.size() > owner->size())) {
            owner = &root;
        }
    }
    if (!owner) {
        return nullptr;
    }
    Pending& entry = pending_[*owner];
    bool added = false;
    if (full) {
        added = !entry.full;
        entry.full = true;
    } else {
        added = entry.dirs.insert(path).second;
    }
    entry.at = Clock::now();
    return added ? owner : nullptr;
}

void FSEventWatcher::simulateOverflow(const std::string& root)
{
    tree_.simulateOverflow(root);
}

void FSEventWatcher::onChanges(const std::vector<TreeChange>& changes)
{
    std::map<std::string, Request> added;
    {
        const std::lock_guard guard(lock_);
        for (const auto& change : changes) {
            for (const auto& directory : change.directories) {
                if (const std::string* root = fileChange(directory, false)) {
                    added[*root].dirs.push_back(directory);
                }
            }
            if (change.rescan == RescanReason::eventsLost) {
                if (const std::string* root = fileChange(change.root, true)) {
                    added[*root].fullVolume = true;
                }
            }
        }
    }
    if (!added.empty() && onNewChanges_) {
        onNewChanges_(added);
    }
}
