#include "Platform/Files/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace RegularFile {

namespace {

// Why the item of this mode is refused: a folder is told as such, as reading one would.
int refusal(mode_t mode)
{
    if (S_ISLNK(mode)) return ELOOP;
    return S_ISDIR(mode) ? EISDIR : notRegular;
}

// Closes the descriptor without letting close() overwrite the errno of a failure.
void closeKeepingErrno(int fd)
{
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

} // namespace

int openAt(int folder, const std::string& path, int flags, mode_t mode, struct stat* status)
{
    // Opening a device can have effects of its own, and a socket cannot be opened at all:
    // what is there already is judged first. A missing file is left to the open, which
    // may create it.
    struct stat before;
    const int lookup = flags & O_NOFOLLOW ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(folder, path.c_str(), &before, lookup) == 0 && !S_ISREG(before.st_mode)) {
        errno = refusal(before.st_mode);
        return -1;
    }
    // O_NONBLOCK: a FIFO swapped in after the look opens at once instead of waiting for a
    // writer (or a reader); regular files ignore it. O_NOCTTY: a terminal never becomes
    // the process's own.
    const int fd = ::openat(folder, path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        // A socket swapped in after the look.
        if (errno == ENXIO) errno = notRegular;
        return -1;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        errno = refusal(opened.st_mode);
        return -1;
    }
    if (status) *status = opened;
    return fd;
}

int open(const std::string& path, struct stat* status) { return openAt(AT_FDCWD, path, O_RDONLY, 0, status); }

bool readAll(const std::string& path, std::string& contents, size_t maxBytes)
{
    contents.clear();
    const int fd = open(path);
    if (fd < 0) {
        return false;
    }
    const bool read = readAll(fd, contents, maxBytes);
    closeKeepingErrno(fd);
    return read;
}

bool readAll(int fd, std::string& contents, size_t maxBytes)
{
    contents.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            contents.clear();
            return false;
        }
        if (count == 0) {
            return true;
        }
        contents.append(buffer, static_cast<size_t>(count));
        if (contents.size() > maxBytes) {
            contents.clear();
            errno = EFBIG;
            return false;
        }
    }
}

std::string otherKind(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) return {};
    if (S_ISDIR(status.st_mode)) return "a folder";
    if (S_ISFIFO(status.st_mode)) return "a FIFO";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    if (S_ISCHR(status.st_mode)) return "a character device";
    if (S_ISBLK(status.st_mode)) return "a block device";
    return "an item of an unknown kind";
}

} // namespace RegularFile
