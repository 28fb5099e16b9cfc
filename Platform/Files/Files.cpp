#include "Platform/Files/Files.h"

#include "Platform/Files/Descriptor.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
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

std::error_code writeAccess(const std::string& path)
{
    return access(path.c_str(), W_OK) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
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
    errno = ENOTDIR;
    return false;
}

Date dateOf(const timespec& time)
{
    return Date{std::chrono::microseconds{static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_nsec / 1000}};
}

std::optional<Date> modificationDate(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return dateOf(status.st_mtim);
}

std::optional<Stamp> stamp(const std::string& path)
{
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    const auto nanoseconds = [](const timespec& time) { return int64_t(time.tv_sec) * 1000000000 + time.tv_nsec; };
    return Stamp {status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

bool recordLockedByAnother(int fd, off_t offset)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = offset;
    probe.l_len = 1;
    return fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

bool atomicReplace(const std::string& path, std::string_view bytes, mode_t mode)
{
    std::string temporary = Paths::join(Paths::parent(path), "." + Paths::lastComponent(path) + ".XXXXXX");
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    temporary = name.data();
    // Held until the file is closed: removeStaleTemporaries() leaves a locked one alone.
    flock(fd, LOCK_EX | LOCK_NB);
    // fchmod, unlike the mode of open(), is not narrowed by the umask.
    bool stored = fchmod(fd, mode) == 0 && writeAll(fd, bytes) && fsync(fd) == 0;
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

namespace {

// ".<name>.XXXXXX", the name atomicReplace() gives its temporary file.
bool isTemporaryName(std::string_view name)
{
    constexpr size_t suffix = 6;
    if (name.size() < suffix + 3 || name[0] != '.' || name[name.size() - suffix - 1] != '.') {
        return false;
    }
    for (const char c : name.substr(name.size() - suffix)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

} // namespace

int removeStaleTemporaries(const std::string& folder, std::chrono::seconds minimumAge)
{
    const Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return opened.fd < 0 ? 0 : removeUnheldTemporariesAt(opened.fd, isTemporaryName, minimumAge);
}

int removeUnheldTemporariesAt(int folder, const std::function<bool(std::string_view name)>& isTemporary,
                              std::chrono::seconds minimumAge)
{
    const int listingFd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, int (*)(DIR*)> directory(listingFd < 0 ? nullptr : fdopendir(listingFd), closedir);
    if (!directory) {
        if (listingFd >= 0) close(listingFd);
        return 0;
    }
    const time_t newest = time(nullptr) - static_cast<time_t>(minimumAge.count());
    int removed = 0;
    while (const dirent* entry = readdir(directory.get())) {
        if (!isTemporary(entry->d_name)) {
            continue;
        }
        struct stat status;
        const int fd = RegularFile::openAt(folder, entry->d_name, O_RDONLY | O_NOFOLLOW, 0, &status);
        if (fd < 0) {
            continue;
        }
        // A writer still at work holds its lock; one killed part way holds none.
        if ((minimumAge.count() <= 0 || status.st_mtime <= newest)
            && flock(fd, LOCK_EX | LOCK_NB) == 0 && unlinkat(folder, entry->d_name, 0) == 0) {
            ++removed;
        }
        close(fd);
    }
    return removed;
}

bool moveNoReplace(const std::string& from, const std::string& to)
{
    return moveNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
}

bool isSameEntryAt(int folder, const std::string& name, const std::string& otherName)
{
    if (name == otherName || name.find('/') != std::string::npos || otherName.find('/') != std::string::npos
        || Text::compareCaseInsensitive(name, otherName) != 0) {
        return false;
    }
    struct stat entry;
    struct stat found;
    if (fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0
        || fstatat(folder, otherName.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0
        || (entry.st_mode & S_IFMT) != (found.st_mode & S_IFMT) || entry.st_size != found.st_size
        || entry.st_mtim.tv_sec != found.st_mtim.tv_sec || entry.st_mtim.tv_nsec != found.st_mtim.tv_nsec) {
        return false;
    }
    const int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::unique_ptr<DIR, int (*)(DIR*)> listing(fd < 0 ? nullptr : fdopendir(fd), closedir);
    if (!listing) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool listed = false;
    while (const dirent* child = readdir(listing.get())) {
        const std::string_view childName = child->d_name;
        if (childName == otherName) {
            return false;
        }
        if (childName == name) {
            listed = true;
        } else if (Text::compareCaseInsensitive(childName, otherName) == 0) {
            return false;
        }
    }
    return listed;
}

bool moveNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to)
{
    // A target name that exists (EEXIST) may still be the item itself, only within one
    // folder; anything else keeps the EEXIST.
    const auto renameToAnotherSpelling = [&] {
        struct stat fromStatus;
        struct stat toStatus;
        const bool same = fstatat(fromFolder, "", &fromStatus, AT_EMPTY_PATH) == 0
            && fstatat(toFolder, "", &toStatus, AT_EMPTY_PATH) == 0 && fromStatus.st_dev == toStatus.st_dev
            && fromStatus.st_ino == toStatus.st_ino && isSameEntryAt(fromFolder, from, to);
        if (!same) {
            errno = EEXIST;
            return false;
        }
        return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0;
    };
    if (renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return renameToAnotherSpelling();
    }
    if (errno != EINVAL) {
        return false;
    }
    // EINVAL is also the answer for a folder moved into itself; the plain rename below
    // gives it again.
    struct stat status;
    if (fstatat(fromFolder, from.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    // A folder replaces only an empty folder, anything else only a non-folder.
    const bool folder = S_ISDIR(status.st_mode);
    if (folder) {
        if (mkdirat(toFolder, to.c_str(), 0700) != 0) {
            return errno == EEXIST && renameToAnotherSpelling();
        }
    } else {
        const int fd = openat(toFolder, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return errno == EEXIST && renameToAnotherSpelling();
        }
        close(fd);
    }
    if (renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0) {
        return true;
    }
    const int saved = errno;
    unlinkat(toFolder, to.c_str(), folder ? AT_REMOVEDIR : 0);
    errno = saved;
    return false;
}

bool appendAll(const std::string& path, std::string_view bytes, mode_t mode)
{
    // Only a regular file: a FIFO put in a journal's place would hold the writer up.
    struct stat status;
    const int fd = RegularFile::openAt(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT, mode, &status);
    if (fd < 0) {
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
