/*
 * Wraps POSIX file calls behind simple results, with errno left to explain a failure. Both writers
 * go through writeAll, and reading by path opens the file and hands the descriptor to the other
 * readAll. Cleanup calls can overwrite errno, so failure paths save it and restore it afterwards.
 * Replacing builds a complete sibling file before renaming it, while appending works in place and
 * uses the earlier size to undo a failed write.
 */
#include "Platform/Files.h"

#include "Platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Closes the descriptor without letting close() overwrite the errno of a failure.
void closeKeepingErrno(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
}

// One write may accept only part of the bytes, so the loop drops what was taken and offers the
// rest: if 4 of 10 are accepted, the next call gets 6. Empty input succeeds without a write.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A zero return sets no errno and makes no progress; treating it as EIO ends the loop with
        // a reason.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

} // namespace

namespace Files {

bool itemExists(const std::string& path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool createDirectories(const std::string& path, mode_t mode)
{
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (isDirectory(path)) {
        return true;
    }
    const std::string parentPath = Paths::parent(path);
    // Recursion creates the outermost missing folder first. It stops at an existing folder, an
    // empty parent, or a path that is its own parent.
    if (!parentPath.empty() && parentPath != path && !createDirectories(parentPath, mode)) {
        return false;
    }
    if (mkdir(path.c_str(), mode) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        return false;
    }
    // Another process may have created it in the meantime.
    if (isDirectory(path)) {
        return true;
    }
    // The failed directory check may have changed errno, so the reason is set explicitly.
    errno = ENOTDIR;
    return false;
}

Date dateOf(const timespec& time)
{
    // Widening the seconds first keeps the multiplication in 64 bits. Nanoseconds are cut, not
    // rounded: 2 s and 1999 ns give 2000001 microseconds.
    return Date{std::chrono::microseconds{static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_nsec / 1000}};
}

std::optional<Date> modificationDate(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return dateOf(status.st_mtim);
}

bool readAll(const std::string& path, std::string& contents)
{
    // Cleared before opening, so a failed open does not leave old contents behind.
    contents.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool read = readAll(fd, contents);
    closeKeepingErrno(fd);
    return read;
}

bool readAll(int fd, std::string& contents)
{
    contents.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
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
    }
}

bool atomicReplace(const std::string& path, std::string_view bytes, mode_t mode)
{
    // The temporary file sits beside the target because rename cannot cross file systems.
    std::string temporary = Paths::join(Paths::parent(path), "." + Paths::lastComponent(path) + ".XXXXXX");
    // mkostemp writes the chosen name over the X characters, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    temporary = name.data();
    // fchmod, unlike the mode of open(), is not narrowed by the umask.
    bool stored = fchmod(fd, mode) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
    // The bytes are flushed before the rename, so the target's name does not move to data not yet
    // on disk. This branch closes the descriptor itself, even when close fails; only the other
    // branch may close it again.
    if (stored) {
        stored = close(fd) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
    } else {
        closeKeepingErrno(fd);
    }
    if (!stored) {
        const int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    return true;
}

bool moveNoReplace(const std::string& from, const std::string& to)
{
    // The kernel checks and renames in one step, leaving no gap in which another process could
    // create the target.
    return renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool appendAll(const std::string& path, std::string_view bytes, mode_t mode)
{
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    // Taken before writing, as the length to return to: if 30 of 50 bytes reach a 100-byte file,
    // it is cut back to 100.
    struct stat status;
    if (fstat(fd, &status) != 0) {
        closeKeepingErrno(fd);
        return false;
    }
    if (!writeAll(fd, bytes)) {
        const int saved = errno;
        // Removes whatever part of the batch did reach the file.
        [[maybe_unused]] const int ignored = ftruncate(fd, status.st_size);
        close(fd);
        errno = saved;
        return false;
    }
    return close(fd) == 0;
}

} // namespace Files
