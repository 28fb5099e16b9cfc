#include "Platform/Files/FileTree.h"

#include "Platform/Files/Descriptor.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/RegularFile.h"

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
    // fdopendir takes over the descriptor it is given; the folder keeps its own (which
    // may be one opened only as a path).
    const int fd = openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

int openFolderAt(int parentFd, const std::string& name)
{
    return openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool sameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folders from where a walk started down to where it is. Only the lowest few hold a
// descriptor; an upper one is opened again through ".." of the folder below it on the
// way back, and must then still be the folder the walk came through.
class FolderStack {
public:
    explicit FolderStack(int base)
    {
        struct stat status{};
        fstat(base, &status);
        frames_.push_back({base, status, false});
    }
    ~FolderStack()
    {
        for (const auto& frame : frames_) {
            if (frame.owned && frame.fd >= 0) close(frame.fd);
        }
    }
    FolderStack(const FolderStack&) = delete;
    FolderStack& operator=(const FolderStack&) = delete;

    int top() const { return frames_.back().fd; }
    size_t depth() const { return frames_.size() - 1; }

    // Takes over the descriptor of a child folder of the top and makes it the top.
    std::error_code push(int fd, const struct stat& expected)
    {
        if (fd < 0) return lastError();
        struct stat status;
        if (fstat(fd, &status) != 0 || !sameItem(status, expected)) {
            close(fd);
            return std::make_error_code(std::errc::operation_canceled); // replaced in between
        }
        frames_.push_back({fd, status, true});
        if (frames_.size() > openLimit + 1) {
            Frame& dropped = frames_[frames_.size() - openLimit - 1];
            if (dropped.owned && dropped.fd >= 0) {
                close(dropped.fd);
                dropped.fd = -1;
            }
        }
        return {};
    }

    // Leaves the top folder for its parent.
    std::error_code pop()
    {
        Frame child = frames_.back();
        frames_.pop_back();
        std::error_code error;
        Frame& parent = frames_.back();
        if (parent.fd < 0) {
            parent.fd = openat(child.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat status;
            if (parent.fd < 0) {
                error = lastError();
            } else if (fstat(parent.fd, &status) != 0 || !sameItem(status, parent.status)) {
                // Moved away while the walk was below it: the way back is lost.
                error = std::make_error_code(std::errc::operation_canceled);
                close(parent.fd);
                parent.fd = -1;
            }
        }
        if (child.owned) close(child.fd);
        return error;
    }

private:
    static constexpr size_t openLimit = 16;
    struct Frame {
        int fd;
        struct stat status;
        bool owned;
    };
    std::vector<Frame> frames_;
};

enum class Step { descend, next, stop };
// What a walk does when it cannot look at an entry or open a folder: stop there (a copy
// or a count that would be incomplete), or note the error and go on with the rest (a
// removal, which should remove all it can).
enum class OnFailure { stop, goOn };

// Walks the entry and, for a folder, everything below it, depth first, never following
// a link. `enter(parentFd, name, status)` sees every entry before anything below it and
// says whether to descend into a folder; `leave(parentFd, name)` sees a folder after
// everything below it (with goOn, also one that could not be opened). Each folder is
// listed whole before its entries are visited, so the visitor may remove them. Returns
// the first error of the walk itself.
template <typename Enter, typename Leave>
std::error_code walk(int baseFd, const std::string& name, OnFailure onFailure, Enter&& enter, Leave&& leave)
{
    struct stat status;
    if (fstatat(baseFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return lastError();
    if (enter(baseFd, name, status) != Step::descend) return {};

    FolderStack stack(baseFd);
    struct Level {
        std::string name;
        std::vector<Entry> entries;
        size_t next = 0;
    };
    std::vector<Level> levels;
    auto descend = [&](int parentFd, const std::string& child, const struct stat& expected) -> std::error_code {
        if (auto error = stack.push(openFolderAt(parentFd, child), expected)) return error;
        std::error_code error;
        auto entries = listEntries(stack.top(), error);
        if (error) {
            stack.pop();
            return error;
        }
        levels.push_back({child, std::move(entries), 0});
        return {};
    };
    std::error_code first;
    // Whether the walk ends at this failure; with goOn it is noted and the walk goes on.
    auto failed = [&](std::error_code error) {
        if (!first) first = error;
        return onFailure == OnFailure::stop;
    };
    if (auto error = descend(baseFd, name, status)) {
        if (failed(error)) return error;
        leave(baseFd, name);
        return first;
    }
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.entries.size()) {
            const std::string done = std::move(level.name);
            levels.pop_back();
            if (auto error = stack.pop()) return error; // the way back is lost: never guess it
            if (leave(stack.top(), done) == Step::stop) return first;
            continue;
        }
        const std::string child = level.entries[level.next++].name;
        const int parentFd = stack.top();
        if (fstatat(parentFd, child.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (failed(lastError())) return first;
            continue;
        }
        const Step step = enter(parentFd, child, status);
        if (step == Step::stop) return first;
        if (step == Step::descend) {
            if (auto error = descend(parentFd, child, status)) {
                if (failed(error)) return first;
                leave(parentFd, child);
            }
        }
    }
    return first;
}

std::error_code removeAt(int parentFd, const std::string& name)
{
    std::error_code first;
    auto note = [&first](bool failed) {
        if (failed && !first) first = lastError();
    };
    const auto walked = walk(
        parentFd, name, OnFailure::goOn,
        [&](int folder, const std::string& child, const struct stat& status) {
            if (S_ISDIR(status.st_mode)) return Step::descend;
            note(unlinkat(folder, child.c_str(), 0) != 0);
            return Step::next;
        },
        [&](int folder, const std::string& child) {
            note(unlinkat(folder, child.c_str(), AT_REMOVEDIR) != 0);
            return Step::next;
        });
    return first ? first : walked;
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

// Copies one entry that is not a folder into the destination folder; `made` tells
// whether the new entry came into being.
std::error_code copyLeaf(int fromFd, const std::string& name, const struct stat& status, int toFd,
                         const std::string& newName, bool& made)
{
    made = false;
    const timespec times[2] = {status.st_atim, status.st_mtim};
    if (S_ISLNK(status.st_mode)) {
        std::string target(static_cast<size_t>(status.st_size) + 1, '\0');
        const ssize_t length = readlinkat(fromFd, name.c_str(), target.data(), target.size());
        if (length < 0) return lastError();
        target.resize(static_cast<size_t>(length));
        if (symlinkat(target.c_str(), toFd, newName.c_str()) != 0) return lastError();
        made = true;
        utimensat(toFd, newName.c_str(), times, AT_SYMLINK_NOFOLLOW); // not every file system keeps link times
        return {};
    }
    if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::not_supported);
    const Descriptor from(openat(fromFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (from.fd < 0) return lastError();
    const Descriptor to(openat(toFd, newName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.fd < 0) return lastError();
    made = true;
    if (auto error = copyFileContents(from.fd, to.fd)) return error;
    if (fchmod(to.fd, status.st_mode & 07777) != 0 || futimens(to.fd, times) != 0 || fsync(to.fd) != 0) {
        return lastError();
    }
    return {};
}

// Copies the tree at name into the destination folder as newName. `created` tells the
// caller whether the top entry was made here (and so is the caller's to remove).
std::error_code copyAt(int fromFd, const std::string& name, int toFd, const std::string& newName, bool& created)
{
    created = false;
    std::error_code failure;
    FolderStack targets(toFd);
    // A folder's mode and times are set when it is left: writing its contents would
    // change them again.
    std::vector<struct stat> sourceFolders;
    const auto walked = walk(
        fromFd, name, OnFailure::stop,
        [&](int folder, const std::string& child, const struct stat& status) {
            const std::string& targetName = targets.depth() == 0 ? newName : child;
            if (!S_ISDIR(status.st_mode)) {
                bool made = false;
                failure = copyLeaf(folder, child, status, targets.top(), targetName, made);
                created = created || (targets.depth() == 0 && made);
                return failure ? Step::stop : Step::next;
            }
            if (mkdirat(targets.top(), targetName.c_str(), 0700) != 0) {
                failure = lastError();
                return Step::stop;
            }
            created = created || targets.depth() == 0;
            const int fd = openFolderAt(targets.top(), targetName);
            struct stat made;
            if (fd < 0 || fstat(fd, &made) != 0) {
                failure = lastError();
                if (fd >= 0) close(fd);
                return Step::stop;
            }
            if ((failure = targets.push(fd, made))) return Step::stop;
            sourceFolders.push_back(status);
            return Step::descend;
        },
        [&](int, const std::string&) {
            const struct stat& status = sourceFolders.back();
            const timespec times[2] = {status.st_atim, status.st_mtim};
            if (fchmod(targets.top(), status.st_mode & 07777) != 0 || futimens(targets.top(), times) != 0) {
                failure = lastError();
                return Step::stop;
            }
            sourceFolders.pop_back();
            if ((failure = targets.pop())) return Step::stop;
            return Step::next;
        });
    return failure ? failure : walked;
}

std::optional<FileTree::Totals> totalsAt(int parentFd, const std::string& name)
{
    FileTree::Totals totals;
    const auto error = walk(
        parentFd, name, OnFailure::stop,
        [&](int, const std::string&, const struct stat& status) {
            if (S_ISDIR(status.st_mode)) return Step::descend;
            totals.items += 1;
            totals.bytes += static_cast<uint64_t>(status.st_size);
            return Step::next;
        },
        [](int, const std::string&) { return Step::next; });
    if (error) return std::nullopt;
    return totals;
}

bool folderHolds(int parentFd, const std::string& name, int otherFd)
{
    struct stat entry;
    if (fstatat(parentFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(entry.st_mode)) return false;
    int current = openat(otherFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    bool found = false;
    while (current >= 0 && fstat(current, &status) == 0) {
        if (sameItem(status, entry)) {
            found = true;
            break;
        }
        const int parent = openat(current, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat parentStatus;
        const bool top = parent < 0 || fstat(parent, &parentStatus) != 0 || sameItem(parentStatus, status);
        close(current);
        current = parent;
        if (top) break;
    }
    if (current >= 0) close(current);
    return found;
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
    const Descriptor file(RegularFile::openAt(fd_, std::string(name), O_RDONLY | O_NOFOLLOW));
    if (file.fd < 0) return lastError();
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
    const std::string source(name);
    const std::string target(newName);
    if (folderHolds(fd_, source, destination.fd_)) return std::make_error_code(std::errc::invalid_argument);
    bool created = false;
    const auto error = copyAt(fd_, source, destination.fd_, target, created);
    // Only what this copy made is removed: an entry that was there before is someone else's.
    if (error && created) {
        removeAt(destination.fd_, target);
    }
    return error;
}

std::error_code Folder::moveTo(std::string_view name, const Folder& destination, std::string_view newName) const
{
    if (!isEntryName(name) || !isEntryName(newName)) return std::make_error_code(std::errc::invalid_argument);
    if (!Files::moveNoReplaceAt(fd_, std::string(name), destination.fd_, std::string(newName))) return lastError();
    return {};
}

bool Folder::isSameEntry(std::string_view name, std::string_view otherName) const
{
    return isEntryName(name) && isEntryName(otherName) && Files::isSameEntryAt(fd_, std::string(name), std::string(otherName));
}

std::error_code Folder::createFolder(std::string_view name, mode_t mode) const
{
    if (!isEntryName(name)) return std::make_error_code(std::errc::invalid_argument);
    if (mkdirat(fd_, std::string(name).c_str(), mode) != 0) return lastError();
    return {};
}

bool Folder::holds(std::string_view name, const Folder& other) const
{
    return isEntryName(name) && folderHolds(fd_, std::string(name), other.fd_);
}

bool Folder::status(struct stat& status) const
{
    return fstat(fd_, &status) == 0;
}

bool Folder::statusOf(std::string_view name, struct stat& status) const
{
    return isEntryName(name) && fstatat(fd_, std::string(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::isMountPoint(std::string_view name, std::error_code& error) const
{
    error.clear();
    if (!isEntryName(name)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // The entry's own status, a link as the link and an automount point unwoken: the
    // kernel marks the root of a mount, whichever mount is on top there.
    struct statx status {};
    if (statx(fd_, std::string(name).c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &status) != 0) {
        if (errno != ENOENT) {
            error = lastError();
        }
        return false;
    }
    if ((status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) {
        error = std::make_error_code(std::errc::function_not_supported);
        return false;
    }
    return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

std::optional<Totals> Folder::totals(std::string_view name) const
{
    if (!isEntryName(name)) return std::nullopt;
    return totalsAt(fd_, std::string(name));
}

} // namespace FileTree
