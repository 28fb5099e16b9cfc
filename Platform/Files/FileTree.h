// Work inside a folder tree through an open folder and the names of its entries, never
// through a symbolic link: a link met anywhere is handled as the link itself, so no
// link can steer a listing, a permission change or a removal out of the tree. Walks of
// a whole tree (copy, totals, removal) are iterative and hold a bounded number of
// descriptors, however deep the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace FileTree {

enum class EntryType { directory, regularFile, symbolicLink, other };

// What a tree holds besides its folders: the number of files and links, and their bytes
// (a link counts with the length of the path it holds).
struct Totals {
    uint64_t items = 0;
    uint64_t bytes = 0;
    bool operator==(const Totals&) const = default;
};

struct Entry {
    std::string name;
    std::optional<EntryType> type; // the entry's own type (never a link's target); nothing when unreadable
};

// One open folder. Entries are named relative to it, so a folder renamed or replaced
// by a link after it was opened cannot redirect the work.
class Folder {
public:
    // Opens the folder at the path; a link at the path itself is followed, since the
    // caller named it.
    static Folder open(const std::string& path, std::error_code& error);
    // Takes over an open folder descriptor.
    static Folder adopt(int fd) { return Folder(fd); }
    Folder() = default; // not open

    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // For *at calls of the caller's own; the folder keeps it.
    int descriptor() const { return fd_; }
    // The folder's own status, and an entry's own (never a link's target).
    bool status(struct stat& status) const;
    bool statusOf(std::string_view name, struct stat& status) const;

    // Whether a file system (a drive, a bind mount) is mounted on the entry, so that its
    // name holds that file system's root. False when there is no such entry; an error
    // when the kernel cannot tell.
    bool isMountPoint(std::string_view name, std::error_code& error) const;

    // Opens a child folder; a child that is a link (to a folder or not) is refused.
    Folder openChild(std::string_view name, std::error_code& error) const;

    // The direct entries ("." and ".." left out) in the order the file system gives them.
    std::vector<Entry> entries(std::error_code& error) const;

    // The entry's own type; nothing when it does not exist or cannot be read.
    std::optional<EntryType> typeOf(std::string_view name) const;

    // Sets the entry's permission bits. A link is left alone (error), and nothing is
    // ever changed through one.
    std::error_code setMode(std::string_view name, mode_t mode) const;

    // Clears the immutable attribute of a file or folder entry; links and special
    // files are left alone (error).
    std::error_code clearImmutableFlag(std::string_view name) const;

    // The whole contents of a regular file entry. A link is refused (ELOOP) and never
    // followed, anything else but a regular file too (ENOTSUP), without waiting on a
    // pipe or touching a device; a missing entry gives ENOENT.
    std::error_code readFile(std::string_view name, std::string& contents) const;

    // Removes a file or link entry; a folder is refused (EISDIR) and left as it is.
    std::error_code removeFile(std::string_view name) const;

    // Removes the entry, a folder with everything in it. Links inside are removed
    // themselves and never followed. Goes on past entries it cannot remove and returns
    // the first error met.
    std::error_code remove(std::string_view name) const;

    // Copies the entry to a new entry of the destination folder: folders with everything
    // in them, links as links (never followed), files created exclusively; permission
    // bits and modification times are kept. An existing entry of that name is never
    // replaced (EEXIST), and a folder is never copied into itself or below itself
    // (EINVAL). On any failure whatever the copy created is removed again, so no
    // partial copy is ever left.
    std::error_code copyTo(std::string_view name, const Folder& destination, std::string_view newName) const;

    // Renames the entry (a link as the link) to a new entry of the destination folder on
    // the same file system, never replacing one (EEXIST); EXDEV across file systems.
    std::error_code moveTo(std::string_view name, const Folder& destination, std::string_view newName) const;

    // Whether `otherName` finds the entry `name` itself under another spelling, as on a
    // file system that ignores case (see Files::isSameEntryAt).
    bool isSameEntry(std::string_view name, std::string_view otherName) const;

    // Creates a folder entry (EEXIST when any entry has that name).
    std::error_code createFolder(std::string_view name, mode_t mode = 0755) const;

    // Whether the other folder is the entry itself or lies anywhere below it, followed
    // upwards through the real parents of the other folder (mount points included).
    bool holds(std::string_view name, const Folder& other) const;

    // The totals of the entry and everything below it, never following links.
    std::optional<Totals> totals(std::string_view name) const;

private:
    explicit Folder(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace FileTree
