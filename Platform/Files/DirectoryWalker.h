// A walk through a folder tree that never follows a symbolic link below its root and
// never shows or enters hidden items (names beginning with "."). The catalog scan, the
// walk of newly landed files and the folder flatten all go through it.
//
// A few threads of the walk's own list and examine the folders it will reach soon, so
// that a cold disk is asked for many folders and inodes at once rather than one at a
// time; the items still come one by one in the walk's order. The look-ahead is bounded
// in folders and entries, and folders it listed that the walk then skips are dropped.
#pragma once

#include "Platform/Process/Clock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

enum class ItemKind { directory, regularFile, symbolicLink, other };

// One entry of a folder, typed as the folder records it: no link is followed and, where
// the file system records the type, nothing is read from the item itself.
struct DirectoryEntry {
    std::string name;
    ItemKind kind = ItemKind::other;
};

// The visible entries of one folder in the file system's order; nothing when it cannot
// be opened as a folder. The folder itself may be reached through a link.
std::optional<std::vector<DirectoryEntry>> listVisibleEntries(const std::string& folder);

struct WalkItem {
    std::string path;         // the root as given, "/", then the relative path
    std::string relativePath; // below the root, "/"-separated, never empty
    std::string name;         // the last component, bytes as the file system holds them
    ItemKind kind = ItemKind::other; // of the item itself: a link is a link, whatever it points at
    int64_t size = 0;         // st_size (for a link, the length of its target text)
    Date modified;            // content modification time
};

// How far the walk lists ahead of the items it has given: the helper threads that list,
// the folders listed (or being listed) and not yet entered, and the entries those
// folders hold. A single folder larger than `entries` is still listed whole.
struct WalkLookAhead {
    size_t helpers = 16;
    size_t folders = 128;
    size_t entries = 65536;
};

class DirectoryWalker {
public:
    // Opens the root, following a link there (the caller chose it), and nowhere below.
    explicit DirectoryWalker(const std::string& root, WalkLookAhead bounds = {});
    ~DirectoryWalker();
    DirectoryWalker(const DirectoryWalker&) = delete;
    DirectoryWalker& operator=(const DirectoryWalker&) = delete;

    // False when the root could not be opened as a folder; the walk then yields nothing.
    bool isOpen() const;

    // The next item, depth first: a folder's items follow it unless skipDescendants() was
    // called for it. Null at the end. The item stays valid until the next call. Items
    // that vanish or cannot be examined, and folders that cannot be opened, are passed
    // over, as is a folder that was swapped for anything else (a link) after it was
    // listed. A folder's items are those it held when the look-ahead listed it, shortly
    // before the walk reached it.
    const WalkItem* next();

    // Leaves the folder that next() returned last unopened.
    void skipDescendants();

    // True while the root path still names the folder this walk opened; false once it
    // is gone or something else stands or is mounted there (the drive was unplugged).
    bool rootIsPresent() const;

    // What the look-ahead holds right now, for tests of its bounds.
    struct LookAheadSize {
        size_t folders = 0; // listed or being listed, not yet entered by the walk
        size_t entries = 0; // held by those folders
        size_t listing = 0; // being listed by a helper now
    };
    LookAheadSize lookAheadSize() const;

private:
    struct Folder;
    struct LookAhead;
    struct Level;
    void enterPendingFolder();

    std::string root_;
    dev_t rootDevice_ = 0;
    ino_t rootInode_ = 0;
    std::unique_ptr<LookAhead> lookAhead_;
    std::vector<Level> levels_;
    WalkItem item_;
    bool enterPending_ = false;
};
