#include "Platform/Files/RootSet.h"

#include "Platform/Files/Paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int maximumLinks = 40;
// Attempts at one name that keeps changing between its test and its opening.
constexpr int maximumRetries = 100;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// A folder entry, never through a link. A folder that may be searched but not listed
// is opened as a path only, which is enough to walk on.
int openFolderAt(int parentFd, const std::string& name)
{
    int fd = openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) {
        fd = openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode))) {
        close(fd);
        errno = ENOTDIR;
        return -1;
    }
    return fd;
}

// A folder below the root folder, by the kernel's own check that the walk stays below
// it and meets no link on the way.
int openBeneath(int rootFd, const std::string& relative)
{
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, rootFd, relative.empty() ? "." : relative.c_str(), &how, sizeof how));
}

void pushComponents(std::vector<std::string>& pending, std::string_view path)
{
    std::vector<std::string> components;
    for (size_t start = 0; start <= path.size();) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) {
            components.emplace_back(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    pending.insert(pending.end(), components.rbegin(), components.rend());
}

} // namespace

RootSet::RootSet(const std::vector<std::string>& paths)
{
    for (const auto& path : paths) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (!resolved) {
            continue;
        }
        std::string text = resolved;
        free(resolved);
        std::error_code error;
        auto folder = FileTree::Folder::open(text, error);
        if (error) {
            continue;
        }
        paths_.push_back(std::move(text));
        roots_.push_back({std::move(folder), path.size() > 1 && path.ends_with('/')});
    }
}

std::optional<size_t> RootSet::rootAt(std::string_view resolvedPath) const
{
    for (size_t i = 0; i < paths_.size(); ++i) {
        if (paths_[i] == resolvedPath) {
            return i;
        }
    }
    return std::nullopt;
}

std::string RootSet::Item::path() const
{
    std::string text = folderPath;
    for (const auto& name : rest) {
        text = Paths::join(text, name);
    }
    return text;
}

std::optional<RootSet::Item> RootSet::locate(std::string_view path, LastLink last, std::error_code& error) const
{
    error.clear();
    if (path.size() >= PATH_MAX) {
        error = std::make_error_code(std::errc::filename_too_long);
        return std::nullopt;
    }
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return std::nullopt;
    }

    // Where the walk is: an open folder, its resolved path, and the root it is below.
    FileTree::Folder current;
    std::string text;
    std::optional<size_t> anchor;
    auto fail = [&error](std::errc code) {
        error = std::make_error_code(code);
        return std::nullopt;
    };
    // Moves the walk to a folder it reached by name; a root's own path switches to the
    // root's descriptor, opened before the walk began.
    auto arrive = [&](int fd, std::string resolved) {
        current = FileTree::Folder::adopt(fd);
        text = std::move(resolved);
        if (!anchor) {
            anchor = rootAt(text);
            if (anchor) {
                current = FileTree::Folder::adopt(openat(roots_[*anchor].folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            }
        }
        return current.isOpen();
    };
    auto restartAtTop = [&] {
        anchor.reset();
        return arrive(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC), "/");
    };

    std::vector<std::string> pending;
    pushComponents(pending, path);
    std::vector<std::string> rest;
    int links = 0;
    int retries = 0;
    if (!restartAtTop()) {
        error = lastError();
        return std::nullopt;
    }
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        const bool isLast = pending.empty();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            if (!rest.empty()) {
                rest.pop_back();
                continue;
            }
            if (text == "/") {
                continue;
            }
            std::string up = Paths::parent(text);
            int fd = -1;
            if (anchor && text != paths_[*anchor]) {
                // Re-opened from the root, never through the ".." of a folder that may
                // have been moved out of it meanwhile.
                const std::string& rootPath = paths_[*anchor];
                fd = openBeneath(roots_[*anchor].folder.descriptor(),
                                 up == rootPath ? std::string() : up.substr(rootPath == "/" ? 1 : rootPath.size() + 1));
            } else {
                anchor.reset();
                fd = open(up.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            }
            if (fd < 0) {
                error = errno == EXDEV || errno == ELOOP ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                                          : lastError();
                return std::nullopt;
            }
            arrive(fd, std::move(up));
            continue;
        }
        if (!rest.empty() || (isLast && last == LastLink::keep)) {
            rest.push_back(std::move(name));
            continue;
        }
        struct stat status;
        if (!current.statusOf(name, status)) {
            rest.push_back(std::move(name));
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            if (++links > maximumLinks) return fail(std::errc::too_many_symbolic_link_levels);
            std::string target(PATH_MAX, '\0');
            const ssize_t length = readlinkat(current.descriptor(), name.c_str(), target.data(), target.size());
            if (length < 0 && errno == EINVAL && ++retries <= maximumRetries) {
                pending.push_back(std::move(name)); // no longer a link: look again
                --links;
                continue;
            }
            if (length <= 0) {
                rest.push_back(std::move(name));
                continue;
            }
            target.resize(static_cast<size_t>(length));
            pushComponents(pending, target);
            if (target.front() == '/' && !restartAtTop()) {
                error = lastError();
                return std::nullopt;
            }
            continue;
        }
        if (!S_ISDIR(status.st_mode)) {
            // A file: the item itself when last, else a path through a file, which
            // names nothing that exists.
            rest.push_back(std::move(name));
            continue;
        }
        const int fd = openFolderAt(current.descriptor(), name);
        if (fd < 0) {
            if (++retries > maximumRetries) return fail(std::errc::resource_unavailable_try_again);
            pending.push_back(std::move(name)); // replaced between the test and the opening
            continue;
        }
        if (text.size() + 1 + name.size() >= PATH_MAX) {
            close(fd);
            return fail(std::errc::filename_too_long);
        }
        // Grown in place: each name costs its own length, whatever the depth.
        if (text != "/") {
            text += '/';
        }
        text += name;
        arrive(fd, std::move(text));
    }

    Item item{std::move(current), std::move(text), std::move(rest), false};
    const std::string itemPath = item.path();
    const auto itemRoot = rootAt(itemPath);
    item.isRoot = itemRoot.has_value();
    if (!anchor) {
        // Only a root itself, named by its own path, is accepted from outside.
        if (!itemRoot || item.rest.size() != 1) return fail(std::errc::cross_device_link);
        item.folder = FileTree::Folder::adopt(openat(roots_[*itemRoot].folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        item.folderPath = itemPath;
        item.rest.clear();
    }
    if (item.isRoot) {
        bool admitted = false;
        for (size_t i = 0; i < paths_.size(); ++i) {
            admitted = admitted || (paths_[i] == itemPath && !roots_[i].belowOnly);
        }
        if (!admitted) return fail(std::errc::cross_device_link);
    }
    return item;
}
