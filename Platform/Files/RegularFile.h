// The one way the suite opens a file that another program shares with it or that a user
// names as input (state files, journals, locks, a decoder's clip): only a regular file is
// ever opened, and nothing waits on the way. A FIFO, a socket or a device put in the
// file's place would block an open or a read for good, or mean something else entirely;
// it is refused before anything waits on it. Files under /proc and /sys are regular
// files and read as such.
//
// The decoders and the camera SDK stand-ins use it too, so it stands on the C library
// alone. Safe from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace RegularFile {

// The errno of a path where something other than a regular file or a folder is; a
// folder gives EISDIR, as a read of it would.
inline constexpr int notRegular = EOPNOTSUPP;

// A close-on-exec descriptor of the regular file at `path`, relative to the open folder
// `folder` (AT_FDCWD for a path), opened with `flags` (O_RDONLY, or O_WRONLY | O_APPEND |
// O_CREAT and a mode to append); -1 and errno otherwise. What is there is looked at
// before the open, so a device is never opened, and again on the open descriptor, so an
// item swapped in between is refused as well. With O_NOFOLLOW a link is refused too
// (ELOOP). `status`, when given, receives the open file's status.
int openAt(int folder, const std::string& path, int flags = O_RDONLY, mode_t mode = 0, struct stat* status = nullptr);
// The same for reading the file at a path.
int open(const std::string& path, struct stat* status = nullptr);

// Whole contents of the regular file at the path, or false (contents empty, errno set)
// when it cannot be read, is no regular file or holds more than maxBytes (EFBIG).
bool readAll(const std::string& path, std::string& contents, size_t maxBytes = SIZE_MAX);
// Whole contents from an open descriptor's position on; false (contents empty, errno
// set) when a read fails or passes maxBytes. The descriptor stays open.
bool readAll(int fd, std::string& contents, size_t maxBytes = SIZE_MAX);

// What is at the path in place of a regular file, for a message: "a folder", "a FIFO",
// "a socket", "a character device", "a block device"; empty for a regular file or when
// nothing can be found there.
std::string otherKind(const std::string& path);

} // namespace RegularFile
