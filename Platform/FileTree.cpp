#include "Platform/FileTree.h"

#include "Platform/Files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using FileTree::Entry;
using FileTree::EntryType;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// A name of one entry: anything that would walk elsewhere ("..", a "/") is refused, so
// no path resolution (which follows links) ever happens below the open folder.
bool isEntryName(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\0') == std::string_view::npos;
}

std::optional<EntryType> typeOfMode(mode_t mode)
{
    if (S_ISDIR(mode)) return EntryType::directory;
    if (S_ISREG(mode)) return EntryType::regularFile;
    if (S_ISLNK(mode)) return EntryType::symbolicLink;
    return EntryType::other;
}

std::optional<EntryType> typeAt(int folderFd, const std::string& name)
{
    struct stat status;
    if (fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return typeOfMode(status.st_mode);
}

std::vector<Entry> listEntries(int folderFd, std::error_code& error)
{
    error.clear();
    std::vector<Entry> entries;
    // fdopendir takes over the descriptor it is given; the folder keeps its own.
    const int fd = fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        error = lastError();
        return entries;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        error = lastError();
        close(fd);
        return entries;
    }
    rewinddir(dir); // a duplicate shares the read position of an earlier listing
    for (;;) {
        errno = 0;
        const dirent* item = readdir(dir);
        if (!item) {
            if (errno != 0) error = lastError();
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        Entry entry{std::string(name), std::nullopt};
        switch (item->d_type) {
        case DT_DIR: entry.type = EntryType::directory; break;
        case DT_REG: entry.type = EntryType::regularFile; break;
        case DT_LNK: entry.type = EntryType::symbolicLink; break;
        case DT_UNKNOWN: entry.type = typeAt(folderFd, entry.name); break;
        default: entry.type = EntryType::other; break;
        }
        entries.push_back(std::move(entry));
    }
    closedir(dir);
    return entries;
}

std::error_code removeAt(int parentFd, const std::string& name)
{
    if (unlinkat(parentFd, name.c_str(), 0) == 0) return {};
    if (errno != EISDIR) return lastError();
    // O_NOFOLLOW: a link swapped in since the unlink attempt is refused, not entered.
    const int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::error_code first;
    // The whole listing is read before anything goes, so removals cannot upset it.
    for (const Entry& child : listEntries(fd, first)) {
        const std::error_code error = removeAt(fd, child.name);
        if (error && !first) first = error;
    }
    close(fd);
    if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0 && !first) first = lastError();
    return first;
}

// Keeps the descriptor it was given and closes it on every path out.
struct Descriptor {
    int fd;
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0) close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

int openFolderAt(int parentFd, const std::string& name)
{
    return openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::error_code copyFileContents(int from, int to)
{
    char buffer[1 << 16];
    for (;;) {
        const ssize_t count = read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return lastError();
        if (count == 0) return {};
        for (ssize_t written = 0; written < count;) {
            const ssize_t step = write(to, buffer + written, static_cast<size_t>(count - written));
            if (step < 0 && errno == EINTR) continue;
            if (step <= 0) return step < 0 ? lastError() : std::make_error_code(std::errc::io_error);
            written += step;
        }
    }
}

// Copies one entry; what it creates is left for the caller to remove on failure.
std::error_code copyAt(int fromFd, const std::string& name, int toFd, const std::string& newName)
{
    struct stat status;
    if (fstatat(fromFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (S_ISLNK(status.st_mode)) {
        std::string target(static_cast<size_t>(status.st_size) + 1, '\0');
        const ssize_t length = readlinkat(fromFd, name.c_str(), target.data(), target.size());
        if (length < 0) return lastError();
        target.resize(static_cast<size_t>(length));
        if (symlinkat(target.c_str(), toFd, newName.c_str()) != 0) return lastError();
        utimensat(toFd, newName.c_str(), times, AT_SYMLINK_NOFOLLOW); // not every file system keeps link times
        return {};
    }
    if (S_ISREG(status.st_mode)) {
        const Descriptor from(openat(fromFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (from.fd < 0) return lastError();
        const Descriptor to(openat(toFd, newName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (to.fd < 0) return lastError();
        if (auto error = copyFileContents(from.fd, to.fd)) return error;
        if (fchmod(to.fd, status.st_mode & 07777) != 0 || futimens(to.fd, times) != 0 || fsync(to.fd) != 0) {
            return lastError();
        }
        return {};
    }
    if (S_ISDIR(status.st_mode)) {
        if (mkdirat(toFd, newName.c_str(), 0700) != 0) return lastError();
        const Descriptor from(openFolderAt(fromFd, name));
        const Descriptor to(openFolderAt(toFd, newName));
        if (from.fd < 0 || to.fd < 0) return lastError();
        std::error_code error;
        for (const auto& entry : listEntries(from.fd, error)) {
            if (auto failed = copyAt(from.fd, entry.name, to.fd, entry.name)) return failed;
        }
        if (error) return error;
        // Mode and times last: writing the contents would change them again.
        if (fchmod(to.fd, status.st_mode & 07777) != 0 || futimens(to.fd, times) != 0) return lastError();
        return {};
    }
    return std::make_error_code(std::errc::not_supported);
}

std::optional<FileTree::Totals> totalsAt(int parentFd, const std::string& name)
{
    struct stat status;
    if (fstatat(parentFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (!S_ISDIR(status.st_mode)) return FileTree::Totals{1, static_cast<uint64_t>(status.st_size)};
    const Descriptor folder(openFolderAt(parentFd, name));
    if (folder.fd < 0) return std::nullopt;
    std::error_code error;
    FileTree::Totals totals;
    for (const auto& entry : listEntries(folder.fd, error)) {
        const auto inner = totalsAt(folder.fd, entry.name);
        if (!inner) return std::nullopt;
        totals.items += inner->items;
        totals.bytes += inner->bytes;
    }
    if (error) return std::nullopt;
    return totals;
}

} // namespace

namespace FileTree {

Folder Folder::open(const std::string& path, std::error_code& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    error = fd < 0 ? lastError() : std::error_code();
    return Folder(fd);
}

Folder::Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Folder::~Folder()
{
    if (fd_ >= 0) close(fd_);
}

Folder Folder::openChild(std::string_view name, std::error_code& error) const
{
    if (!isEntryName(name)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return Folder(-1);
    }
    const int fd = openat(fd_, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    error = fd < 0 ? lastError() : std::error_code();
    return Folder(fd);
}

std::vector<Entry> Folder::entries(std::error_code& error) const
{
    return listEntries(fd_, error);
}

std::optional<EntryType> Folder::typeOf(std::string_view name) const
{
    if (!isEntryName(name)) return std::nullopt;
    return typeAt(fd_, std::string(name));
}

std::error_code Folder::setMode(std::string_view name, mode_t mode) const
{
    if (!isEntryName(name)) return std::make_error_code(std::errc::invalid_argument);
    // With AT_SYMLINK_NOFOLLOW the C library pins the entry itself (O_PATH) and refuses
    // a link, so the change can never land on a link's target.
    if (fchmodat(fd_, std::string(name).c_str(), mode, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    return {};
}

std::error_code Folder::clearImmutableFlag(std::string_view name) const
{
    if (!isEntryName(name)) return std::make_error_code(std::errc::invalid_argument);
    const std::string entryName(name);
    struct stat before;
    if (fstatat(fd_, entryName.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    // Opening a device or a pipe could have effects of its own: files and folders only.
    if (!S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode))
        return std::make_error_code(std::errc::operation_not_supported);
    const int fd = openat(fd_, entryName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return lastError();
    std::error_code error;
    struct stat opened;
    int flags = 0;
    if (fstat(fd, &opened) != 0) {
        error = lastError();
    } else if (opened.st_dev != before.st_dev || opened.st_ino != before.st_ino) {
        error = std::make_error_code(std::errc::operation_canceled); // replaced in between
    } else if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = lastError();
    } else if (flags & FS_IMMUTABLE_FL) {
        flags &= ~FS_IMMUTABLE_FL;
        if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = lastError();
    }
    close(fd);
    return error;
}

std::error_code Folder::readFile(std::string_view name, std::string& contents) const
{
    contents.clear();
    if (!isEntryName(name)) return std::make_error_code(std::errc::invalid_argument);
    const Descriptor file(
        openat(fd_, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd < 0) return lastError();
    struct stat status;
    if (fstat(file.fd, &status) != 0) return lastError();
    if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::operation_not_supported);
    if (!Files::readAll(file.fd, contents)) return lastError();
    return {};
}

std::error_code Folder::removeFile(std::string_view name) const
{
    if (!isEntryName(name)) return std::make_error_code(std::errc::invalid_argument);
    if (unlinkat(fd_, std::string(name).c_str(), 0) != 0) return lastError();
    return {};
}

std::error_code Folder::remove(std::string_view name) const
{
    if (!isEntryName(name)) return std::make_error_code(std::errc::invalid_argument);
    return removeAt(fd_, std::string(name));
}

std::error_code Folder::copyTo(std::string_view name, const Folder& destination, std::string_view newName) const
{
    if (!isEntryName(name) || !isEntryName(newName)) return std::make_error_code(std::errc::invalid_argument);
    const std::string target(newName);
    const auto error = copyAt(fd_, std::string(name), destination.fd_, target);
    // EEXIST at the top means the entry was someone else's: it is never removed.
    if (error && error != std::errc::file_exists) {
        removeAt(destination.fd_, target);
    }
    return error;
}

std::optional<Totals> Folder::totals(std::string_view name) const
{
    if (!isEntryName(name)) return std::nullopt;
    return totalsAt(fd_, std::string(name));
}

} // namespace FileTree
