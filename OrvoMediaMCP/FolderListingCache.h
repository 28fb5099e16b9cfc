// The sorted listings of the folders browsed last, each kept while its folder keeps its
// identity and change and modification times, so paging through a large folder lists
// and sorts it once.
#pragma once

#include "Platform/Files/FileTree.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

struct ListedEntry {
    std::string name;
    bool directory = false;
};

class FolderListingCache {
public:
    // A listing is `make`'s answer; `complete` false says it could not list the whole
    // folder, and such a listing is not kept.
    using Listing = std::vector<ListedEntry>;
    using MakeListing = std::function<Listing(bool& complete)>;

    // Keeps up to `folders` listings, each for `lifetime` at most: a FAT volume reads a
    // folder's change time back as its creation time once the kernel has let go of it,
    // so there the times alone may miss a change. A folder changed less than `settling`
    // before it was listed is listed again next time: a change in the same tick of the
    // file system's clock would leave its times as they were.
    FolderListingCache(size_t folders, std::chrono::nanoseconds settling, std::chrono::steady_clock::duration lifetime);

    std::shared_ptr<const Listing> listing(const FileTree::Folder& folder, const MakeListing& make);

private:
    struct Kept {
        dev_t device;
        ino_t inode;
        timespec changed;
        timespec modified;
        std::chrono::steady_clock::time_point made;
        std::shared_ptr<const Listing> listing;
    };

    const size_t folders_;
    const std::chrono::nanoseconds settling_;
    const std::chrono::steady_clock::duration lifetime_;
    std::mutex mutex_;
    std::list<Kept> kept_; // the one used last first
};
