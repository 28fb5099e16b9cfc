/*
 * Checks when the cache lists a folder again, using real folders in a temporary directory. A
 * counting lister serves as `make`, so hits and misses show in how far its count has risen and in
 * whether the same shared listing comes back. Folders are left to settle before a listing that
 * should be kept, since a fresh change time would keep it out of the cache.
 */
#include "OrvoMediaMCP/FolderListingCache.h"

#include "Platform/Files/Files.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr auto settling = 20ms;
constexpr auto lifetime = std::chrono::hours(1);

// One lister serves several folders and caches, and its count runs on across them, so the expected
// numbers are running totals.
struct Lister {
    int made = 0;
    bool complete = true;

    // The folder's names in the order the file system gives them, counting the listings.
    FolderListingCache::MakeListing of(const FileTree::Folder& folder)
    {
        // The function refers to this lister and the folder, so both must outlive it; the cache
        // calls it only within listing() and does not store it.
        return [this, &folder](bool& done) {
            ++made;
            // Lets a test declare a listing partial although its entries were read.
            done = complete;
            std::error_code error;
            FolderListingCache::Listing listing;
            for (auto& entry : folder.entries(error)) {
                listing.push_back({entry.name, entry.type == FileTree::EntryType::directory});
            }
            return listing;
        };
    }
};

FileTree::Folder open(const std::string& path)
{
    std::error_code error;
    FileTree::Folder folder = FileTree::Folder::open(path, error);
    // EXPECT rather than ASSERT, which needs a function returning void: a failed open is reported
    // and the test goes on.
    EXPECT_FALSE(error) << path;
    return folder;
}

// Creating the file is what changes the folder's times; opening one already there would leave them
// as they were.
void touch(const std::string& path) { close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644)); }

// Waits until the folder's last change lies `settling` in the past.
void settle(const std::string& path)
{
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    const auto changed = std::chrono::seconds(status.st_ctim.tv_sec) + std::chrono::nanoseconds(status.st_ctim.tv_nsec);
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        // Twice the settling time, as the cache wants strictly more than one: after a change at
        // 100 ms this returns only past 140 ms, while the cache's limit is 120 ms.
        if (std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) > changed + 2 * settling) {
            return;
        }
        std::this_thread::sleep_for(settling);
    }
}

std::vector<std::string> names(const FolderListingCache::Listing& listing)
{
    std::vector<std::string> found;
    for (const ListedEntry& entry : listing) {
        found.push_back(entry.name);
    }
    // The lister keeps the file system's order, which is not fixed, so comparisons need sorted
    // names.
    std::sort(found.begin(), found.end());
    return found;
}

TEST(FolderListingCache, KeepsAListingWhileItsFolderIsUnchanged)
{
    TemporaryDirectory tree;
    ASSERT_TRUE(Files::createDirectories(tree / "clips/sub"));
    touch(tree / "clips/a.mov");
    settle(tree / "clips");
    FolderListingCache cache(4, settling, lifetime);
    Lister lister;
    const FileTree::Folder folder = open(tree / "clips");
    const auto first = cache.listing(folder, lister.of(folder));
    EXPECT_EQ(names(*first), (std::vector<std::string> {"a.mov", "sub"}));
    // A second handle on the same folder must hit too, as entries are matched by device and inode;
    // equal pointers show that the kept listing itself came back.
    const FileTree::Folder again = open(tree / "clips");
    EXPECT_EQ(cache.listing(again, lister.of(again)), first);
    EXPECT_EQ(lister.made, 1);

    // An entry added, one removed, an entry renamed: each changes the folder.
    const std::vector<std::pair<std::function<void()>, std::vector<std::string>>> changes = {
        {[&] { touch(tree / "clips/b.mov"); }, {"a.mov", "b.mov", "sub"}},
        {[&] { unlink((tree / "clips/a.mov").c_str()); }, {"b.mov", "sub"}},
        {[&] { rename((tree / "clips/sub").c_str(), (tree / "clips/sub2").c_str()); }, {"b.mov", "sub2"}},
    };
    // Each change must cost one miss and then give a hit: settling after it lets the new listing
    // be kept, so the second call returns the same pointer.
    for (const auto& [change, expected] : changes) {
        change();
        settle(tree / "clips");
        const int before = lister.made;
        const auto changed = cache.listing(folder, lister.of(folder));
        EXPECT_EQ(names(*changed), expected);
        EXPECT_EQ(lister.made, before + 1);
        EXPECT_EQ(cache.listing(folder, lister.of(folder)), changed);
    }
}

TEST(FolderListingCache, ListsAgainAnotherFolderAtThePathAFreshChangeAnIncompleteOrOldListing)
{
    TemporaryDirectory tree;
    for (const char* path : {"one", "two", "old"}) {
        ASSERT_TRUE(Files::createDirectories(tree / path));
    }
    settle(tree / "one");
    Lister lister;

    // The same path, another folder (the first one kept elsewhere, so its number is not
    // given out again).
    FolderListingCache cache(4, settling, lifetime);
    const FileTree::Folder one = open(tree / "one");
    cache.listing(one, lister.of(one));
    ASSERT_EQ(rename((tree / "one").c_str(), (tree / "old/one").c_str()), 0);
    ASSERT_EQ(rename((tree / "two").c_str(), (tree / "one").c_str()), 0);
    settle(tree / "one");
    const FileTree::Folder replaced = open(tree / "one");
    cache.listing(replaced, lister.of(replaced));
    EXPECT_EQ(lister.made, 2);

    // A folder changed within the settling time may change again with the same time.
    FolderListingCache fresh(4, std::chrono::hours(1), lifetime);
    // The folder changed well under an hour ago, so neither call keeps its listing and the count
    // goes from 2 to 4.
    fresh.listing(replaced, lister.of(replaced));
    fresh.listing(replaced, lister.of(replaced));
    EXPECT_EQ(lister.made, 4);

    FolderListingCache incomplete(4, settling, lifetime);
    // The folder has settled for this cache, so only the partial answer keeps the listings out: 4
    // becomes 6.
    lister.complete = false;
    incomplete.listing(replaced, lister.of(replaced));
    incomplete.listing(replaced, lister.of(replaced));
    EXPECT_EQ(lister.made, 6);

    // Beyond its number of folders, the one used longest ago goes.
    FolderListingCache small(1, settling, lifetime);
    lister.complete = true;
    const FileTree::Folder old = open(tree / "old");
    // Moving the first folder into `old` changed its times, so it has to settle as well.
    settle(tree / "old");
    // With room for one, `old` pushes `replaced` out, which is then listed again: three misses,
    // from 6 to 9.
    small.listing(replaced, lister.of(replaced));
    small.listing(old, lister.of(old));
    small.listing(replaced, lister.of(replaced));
    EXPECT_EQ(lister.made, 9);

    // Nor is a listing kept past its lifetime.
    FolderListingCache brief(4, settling, std::chrono::steady_clock::duration::zero());
    // An age is never below a lifetime of zero, so the second call misses as well: 9 becomes 11.
    brief.listing(old, lister.of(old));
    brief.listing(old, lister.of(old));
    EXPECT_EQ(lister.made, 11);
}

} // namespace
