// File operations that never leave a stored file half written.
#pragma once

#include "Platform/Files/RegularFile.h"
#include "Platform/Process/Clock.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace Files {

// True when any item (file, folder, link, dangling or not) exists at the path.
bool itemExists(const std::string& path);
bool isDirectory(const std::string& path);

// Why this process may not write the item at the path (a read-only file system, no
// permission, nothing there); no error when it may.
std::error_code writeAccess(const std::string& path);

// Creates the folder and any missing parents; true when it exists as a folder afterwards.
bool createDirectories(const std::string& path, mode_t mode = 0755);

// A file time of stat() as a date (to the microsecond).
Date dateOf(const timespec& time);
// The modification time of what the path leads to (links followed); nothing when it
// cannot be read.
std::optional<Date> modificationDate(const std::string& path);

// Whole contents of a regular file, or of an open descriptor from its position on
// (RegularFile.h): every read of a file by its path refuses a FIFO, a socket or a device.
using RegularFile::readAll;

// What tells one version of a file from another without reading it: an atomic
// replacement, a write or a truncation each changes it.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNanoseconds = 0;
    int64_t changedNanoseconds = 0;
    bool operator==(const Stamp&) const = default;
};
// The item's stamp (links followed); nothing when there is none.
std::optional<Stamp> stamp(const std::string& path);

// Whether another process holds a record lock (fcntl) on the byte at `offset` of the
// open file, as SQLite's connections do on the files beside a database while they use
// them. True when it cannot be told (fail closed).
bool recordLockedByAnother(int fd, off_t offset);

// Writes the bytes to a new uniquely named file in the target's folder with the given
// mode, flushes it and renames it over the target. On any failure the target is
// untouched and the temporary file removed. errno describes a failure.
bool atomicReplace(const std::string& path, std::string_view bytes, mode_t mode = 0644);

// Removes the temporary files that atomicReplace() calls killed part way left in the
// folder (".<name>.XXXXXX"): regular files at least minimumAge old that no writer
// holds. Returns how many went.
int removeStaleTemporaries(const std::string& folder, std::chrono::seconds minimumAge = std::chrono::seconds(5));
// The same in an open folder, for the files of another writer whose names `isTemporary`
// accepts. A writer that makes sure, once it holds its lock, that its file still has
// its name needs no minimum age: a remover that took the file in the moment before the
// lock leaves it without a name, and the writer makes another.
int removeUnheldTemporariesAt(int folder, const std::function<bool(std::string_view name)>& isTemporary,
                              std::chrono::seconds minimumAge);

// Renames without ever replacing: fails with EEXIST when something is at the target
// (a plain rename would silently replace it) and EXDEV across file systems.
bool moveNoReplace(const std::string& from, const std::string& to);
// The same between entries of open folders (AT_FDCWD for paths). A file system that
// takes no rename flags (exFAT through FUSE) gets the target name reserved by an
// exclusive create of a placeholder, which the rename then replaces. A target name that
// is the item itself under another spelling (isSameEntryAt) is no collision: the item
// takes the new spelling.
bool moveNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Whether `otherName` finds the folder's entry `name` under another spelling, as a file
// system that ignores case (exFAT) finds "A2.mov" where only "a2.mov" is. Through FUSE
// the two names even report different inode numbers, so the folder's own listing
// decides: `otherName` is no entry as written, `name` is the only entry equal to it
// ignoring case, and both report the same type, size and modification time.
bool isSameEntryAt(int folder, const std::string& name, const std::string& otherName);

// Appends the whole batch at the end of the regular file (created with the mode when
// missing; anything else in its place is refused with RegularFile::notRegular).
// A failed or short write truncates the file back to its old size, so readers never
// see part of a batch.
bool appendAll(const std::string& path, std::string_view bytes, mode_t mode = 0644);

} // namespace Files
