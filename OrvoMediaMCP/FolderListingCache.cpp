/*
 * Answers a folder's listing from a short list of recent ones, matched by device and inode rather
 * than by path, or makes it and decides whether it may be kept. The lock covers the lookup and the
 * insertion but not the call to `make`, so a slow listing holds up no other caller. Callers share
 * one immutable listing, which stays valid after its entry is dropped.
 */
#include "OrvoMediaMCP/FolderListingCache.h"

#include <ctime>

namespace {

std::chrono::nanoseconds sinceEpoch(const timespec& time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

} // namespace

FolderListingCache::FolderListingCache(
    size_t folders, std::chrono::nanoseconds settling, std::chrono::steady_clock::duration lifetime)
    : folders_(folders)
    , settling_(settling)
    , lifetime_(lifetime)
{
}

std::shared_ptr<const FolderListingCache::Listing> FolderListingCache::listing(
    const FileTree::Folder& folder, const MakeListing& make)
{
    bool complete = true;
    struct stat before;
    // Without a status there is no identity or time to keep the listing under, so it is handed out
    // unkept.
    if (!folder.status(before)) {
        return std::make_shared<const Listing>(make(complete));
    }
    {
        std::lock_guard lock(mutex_);
        for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
            if (kept->device == before.st_dev && kept->inode == before.st_ino) {
                if (sameTime(kept->changed, before.st_ctim) && sameTime(kept->modified, before.st_mtim)
                    && std::chrono::steady_clock::now() - kept->made < lifetime_) {
                    // Splicing moves the node without invalidating `kept`, so it can still be read
                    // afterwards.
                    kept_.splice(kept_.begin(), kept_, kept);
                    return kept->listing;
                }
                kept_.erase(kept);
                break;
            }
        }
    }

    // Both clocks are read before `make` runs, so settling and lifetime count from the start of
    // the listing, however long it takes.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const auto made = std::chrono::steady_clock::now();
    auto listed = std::make_shared<const Listing>(make(complete));
    struct stat after;
    // The second status catches a change made during the listing. With `settling_` at 20 ms, a
    // folder changed 15 ms before `now` is answered but not kept.
    if (complete && folder.status(after) && sameTime(after.st_ctim, before.st_ctim)
        && sameTime(after.st_mtim, before.st_mtim) && sinceEpoch(before.st_ctim) + settling_ < sinceEpoch(now)) {
        std::lock_guard lock(mutex_);
        // Another call may have listed the folder meanwhile.
        kept_.remove_if([&](const Kept& kept) { return kept.device == before.st_dev && kept.inode == before.st_ino; });
        kept_.push_front(Kept {before.st_dev, before.st_ino, before.st_ctim, before.st_mtim, made, listed});
        while (kept_.size() > folders_) {
            kept_.pop_back();
        }
    }
    return listed;
}
