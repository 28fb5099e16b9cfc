#include "Platform/Files/DirectoryWalker.h"

#include "Platform/Files/Descriptor.h"
#include "Platform/Files/Files.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// The next entry that is not hidden ("." and ".." are hidden too); null at the end of
// the folder or when it cannot be read further.
const dirent* nextVisible(DIR* folder)
{
    for (;;) {
        const dirent* entry = readdir(folder);
        if (!entry || entry->d_name[0] != '.') {
            return entry;
        }
    }
}

ItemKind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode)) return ItemKind::directory;
    if (S_ISREG(mode)) return ItemKind::regularFile;
    if (S_ISLNK(mode)) return ItemKind::symbolicLink;
    return ItemKind::other;
}

ItemKind kindOfEntry(DIR* folder, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_DIR: return ItemKind::directory;
    case DT_REG: return ItemKind::regularFile;
    case DT_LNK: return ItemKind::symbolicLink;
    case DT_UNKNOWN: {
        // File systems that do not record the type in the folder.
        struct stat status;
        if (fstatat(dirfd(folder), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            return kindOfMode(status.st_mode);
        }
        return ItemKind::other;
    }
    default: return ItemKind::other;
    }
}

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};
using FolderStream = std::unique_ptr<DIR, FolderCloser>;

FolderStream openFolder(int fd)
{
    if (fd < 0) {
        return nullptr;
    }
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
    }
    return FolderStream(folder);
}

} // namespace

std::optional<std::vector<DirectoryEntry>> listVisibleEntries(const std::string& folder)
{
    const FolderStream stream = openFolder(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!stream) {
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    while (const dirent* entry = nextVisible(stream.get())) {
        entries.push_back({entry->d_name, kindOfEntry(stream.get(), *entry)});
    }
    return entries;
}

namespace {

// Where a folder stands in the walk: the index of each entry on the way down from the
// root. Keys sort in the walk's order, and a folder's descendants are the keys that
// begin with its own.
using WalkKey = std::vector<uint32_t>;

WalkKey childKey(const WalkKey& parent, size_t index)
{
    WalkKey key = parent;
    key.push_back(static_cast<uint32_t>(index));
    return key;
}

bool isWithin(const WalkKey& key, const WalkKey& folder)
{
    return key.size() >= folder.size() && std::equal(folder.begin(), folder.end(), key.begin());
}

// A visible entry of a listed folder, examined without following a link.
struct ListedEntry {
    std::string name;
    ItemKind kind = ItemKind::other;
    int64_t size = 0;
    Date modified;
};

// getdents64 reads a folder in blocks of entries; one buffer per listing thread.
constexpr size_t listingBufferSize = 32 * 1024;

} // namespace

struct DirectoryWalker::Folder {
    // The parent's descriptor stays open while this folder waits to be opened below it.
    std::shared_ptr<Folder> parent;
    std::string name;
    Descriptor descriptor;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed {}; // the folder's change time before it was read
    std::vector<ListedEntry> entries;
    enum class State { waiting, listing, listed, dropped } state = State::waiting;

    bool isOpen() const { return descriptor.fd >= 0; }

    // Opens the folder below its parent, never through a link, and reads and examines
    // its visible entries. Left closed when it cannot be opened as a folder.
    void list(std::vector<char>& buffer)
    {
        if (parent) {
            descriptor.fd = openat(parent->descriptor.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        struct stat status;
        if (!isOpen() || fstat(descriptor.fd, &status) != 0) {
            return;
        }
        device = status.st_dev;
        inode = status.st_ino;
        changed = status.st_ctim;
        ssize_t filled;
        while ((filled = getdents64(descriptor.fd, buffer.data(), buffer.size())) > 0) {
            for (ssize_t offset = 0; offset < filled;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer.data() + offset);
                offset += entry->d_reclen;
                // Hidden, "." and ".." alike.
                if (entry->d_name[0] == '.'
                    || fstatat(descriptor.fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;
                }
                entries.push_back({entry->d_name, kindOfMode(status.st_mode), status.st_size,
                    Files::dateOf(status.st_mtim)});
            }
        }
    }
};

// The folders known ahead of the walk: waiting to be listed, or listed (or being listed)
// and not yet entered. Helpers always take the waiting folder the walk reaches first.
struct DirectoryWalker::LookAhead {
    const WalkLookAhead bounds;
    mutable std::mutex mutex;
    std::condition_variable workOrStop;
    std::condition_variable listed;
    std::map<WalkKey, std::shared_ptr<Folder>> waiting;
    std::map<WalkKey, std::shared_ptr<Folder>> ahead;
    size_t entriesHeld = 0;
    size_t listing = 0;
    bool stalled = false; // helpers sleep with folders to list but no room to hold them
    bool stopping = false;
    std::vector<std::thread> helpers;
    std::vector<char> walkBuffer = std::vector<char>(listingBufferSize); // for listings on the walk's thread

    ~LookAhead()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        workOrStop.notify_all();
        for (std::thread& helper : helpers) {
            helper.join();
        }
    }

    explicit LookAhead(WalkLookAhead bounds)
        : bounds(bounds)
    {
    }

    bool hasRoom() const { return ahead.size() < bounds.folders && entriesHeld < bounds.entries; }

    // Called with the lock held once `folder` is listed: its subfolders become known.
    // `heldAhead` when the folder waits in `ahead` for the walk to enter it.
    void finishListing(const WalkKey& key, const std::shared_ptr<Folder>& folder, bool heldAhead)
    {
        folder->parent.reset();
        if (folder->state == Folder::State::dropped) {
            return;
        }
        folder->state = Folder::State::listed;
        if (heldAhead) {
            entriesHeld += folder->entries.size();
        }
        size_t found = 0;
        for (size_t index = 0; index < folder->entries.size(); ++index) {
            if (folder->entries[index].kind == ItemKind::directory) {
                auto child = std::make_shared<Folder>();
                child->parent = folder;
                child->name = folder->entries[index].name;
                waiting.emplace(childKey(key, index), std::move(child));
                ++found;
            }
        }
        listed.notify_all();
        // As many helpers as there are new folders: waking them all for one would have
        // the others only go back to sleep.
        if (hasRoom()) {
            wakeHelpers(found);
        }
    }

    void wakeHelpers(size_t count)
    {
        if (count >= bounds.helpers) {
            workOrStop.notify_all();
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            workOrStop.notify_one();
        }
    }

    // Forgets the folder and everything known below it; a listing under way is dropped
    // when it ends.
    void drop(const WalkKey& key)
    {
        for (auto* known : {&waiting, &ahead}) {
            auto it = known->lower_bound(key);
            while (it != known->end() && isWithin(it->first, key)) {
                Folder& folder = *it->second;
                if (known == &ahead && folder.state == Folder::State::listed) {
                    entriesHeld -= folder.entries.size();
                }
                folder.state = Folder::State::dropped;
                it = known->erase(it);
            }
        }
        workOrStop.notify_all();
    }

    void help()
    {
        std::vector<char> buffer(listingBufferSize);
        std::unique_lock lock(mutex);
        for (;;) {
            if (stopping) {
                return;
            }
            if (waiting.empty() || !hasRoom()) {
                stalled = stalled || !waiting.empty();
                workOrStop.wait(lock);
                continue;
            }
            auto taken = waiting.extract(waiting.begin());
            const WalkKey key = taken.key();
            const std::shared_ptr<Folder> folder = taken.mapped();
            folder->state = Folder::State::listing;
            ahead.insert(std::move(taken));
            ++listing;
            lock.unlock();
            folder->list(buffer);
            lock.lock();
            --listing;
            finishListing(key, folder, true);
        }
    }

    // The folder the walk enters now, listed: by a helper, or here when none has begun.
    std::shared_ptr<Folder> take(const WalkKey& key)
    {
        std::unique_lock lock(mutex);
        if (const auto it = waiting.find(key); it != waiting.end()) {
            const std::shared_ptr<Folder> folder = it->second;
            waiting.erase(it);
            listHere(key, folder, lock);
            return folder;
        }
        const auto it = ahead.find(key);
        if (it == ahead.end()) {
            return nullptr;
        }
        const std::shared_ptr<Folder> folder = it->second;
        listed.wait(lock, [&] { return folder->state != Folder::State::listing; });
        ahead.erase(key);
        entriesHeld -= folder->entries.size();
        // Helpers held back by the bounds go on once half the room is free, not at every
        // folder the walk enters: a warm walk would otherwise wake and stop them at each.
        if (stalled && ahead.size() <= bounds.folders / 2 && entriesHeld <= bounds.entries / 2) {
            stalled = false;
            workOrStop.notify_all();
        }
        return folder;
    }

    // Lists the folder on the walk's own thread, for it to enter at once.
    void listHere(const WalkKey& key, const std::shared_ptr<Folder>& folder, std::unique_lock<std::mutex>& lock)
    {
        folder->state = Folder::State::listing;
        lock.unlock();
        folder->list(walkBuffer);
        lock.lock();
        finishListing(key, folder, false);
        startHelpers();
    }

    // Helpers start once there is a folder to list ahead: a walk of one folder needs none.
    void startHelpers()
    {
        if (helpers.empty() && !waiting.empty()) {
            for (size_t i = 0; i < bounds.helpers; ++i) {
                helpers.emplace_back([this] { help(); });
            }
        }
    }
};

struct DirectoryWalker::Level {
    std::shared_ptr<Folder> folder;
    WalkKey key;
    size_t next = 0;            // index of the folder's next entry
    std::string relativePath;   // of the folder itself; empty for the root
};

DirectoryWalker::DirectoryWalker(const std::string& root, WalkLookAhead bounds)
    : root_(root)
    , lookAhead_(std::make_unique<LookAhead>(bounds))
{
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
    auto folder = std::make_shared<Folder>();
    folder->descriptor.fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    folder->list(lookAhead_->walkBuffer);
    if (folder->inode == 0) {
        return;
    }
    rootDevice_ = folder->device;
    rootInode_ = folder->inode;
    {
        const std::lock_guard lock(lookAhead_->mutex);
        lookAhead_->finishListing({}, folder, false);
        lookAhead_->startHelpers();
    }
    levels_.push_back({std::move(folder), {}, 0, ""});
}

DirectoryWalker::~DirectoryWalker()
{
    // The helpers end before the folders they may be listing go.
    lookAhead_.reset();
}

bool DirectoryWalker::isOpen() const
{
    return rootInode_ != 0;
}

DirectoryWalker::LookAheadSize DirectoryWalker::lookAheadSize() const
{
    const std::lock_guard lock(lookAhead_->mutex);
    return {lookAhead_->ahead.size(), lookAhead_->entriesHeld, lookAhead_->listing};
}

void DirectoryWalker::skipDescendants()
{
    if (enterPending_) {
        enterPending_ = false;
        const Level& level = levels_.back();
        const std::lock_guard lock(lookAhead_->mutex);
        lookAhead_->drop(childKey(level.key, level.next - 1));
    }
}

bool DirectoryWalker::rootIsPresent() const
{
    struct stat status;
    return isOpen() && stat(root_.c_str(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_dev == rootDevice_ && status.st_ino == rootInode_;
}

void DirectoryWalker::enterPendingFolder()
{
    enterPending_ = false;
    const Level& parent = levels_.back();
    WalkKey key = childKey(parent.key, parent.next - 1);
    std::shared_ptr<Folder> folder = lookAhead_->take(key);
    if (!folder) {
        return;
    }
    // The folder may have been listed some time before the walk met it. While its name
    // still leads to that very folder, unchanged since, the listing stands; otherwise
    // what now stands there is listed afresh, as it would have been without the
    // look-ahead (a link, or nothing, is then not entered).
    struct stat status;
    const bool unchanged = folder->isOpen()
        && fstatat(parent.folder->descriptor.fd, folder->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISDIR(status.st_mode) && status.st_dev == folder->device && status.st_ino == folder->inode
        && status.st_ctim.tv_sec == folder->changed.tv_sec && status.st_ctim.tv_nsec == folder->changed.tv_nsec;
    if (!unchanged) {
        auto fresh = std::make_shared<Folder>();
        fresh->parent = parent.folder;
        fresh->name = folder->name;
        std::unique_lock lock(lookAhead_->mutex);
        lookAhead_->drop(key);
        lookAhead_->listHere(key, fresh, lock);
        folder = std::move(fresh);
    }
    if (folder->isOpen()) {
        levels_.push_back({std::move(folder), std::move(key), 0, item_.relativePath});
    }
}

const WalkItem* DirectoryWalker::next()
{
    if (enterPending_) {
        enterPendingFolder();
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        if (level.next == level.folder->entries.size()) {
            levels_.pop_back();
            continue;
        }
        const ListedEntry& entry = level.folder->entries[level.next++];
        item_.name = entry.name;
        if (level.relativePath.empty()) {
            item_.relativePath = item_.name;
        } else {
            item_.relativePath.assign(level.relativePath).append("/").append(item_.name);
        }
        item_.path.assign(root_ == "/" ? "" : root_).append("/").append(item_.relativePath);
        item_.kind = entry.kind;
        item_.size = entry.size;
        item_.modified = entry.modified;
        enterPending_ = item_.kind == ItemKind::directory;
        return &item_;
    }
    return nullptr;
}
