#include "Platform/Files/Paths.h"

#include "Platform/Files/FileTree.h"
#include "Platform/Files/Files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The password database entry of the effective user, or nothing.
std::optional<passwd> passwordEntry(std::vector<char>& buffer)
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || !found) {
        return std::nullopt;
    }
    return entry;
}

// The XDG base-directory rule: a relative value is invalid and must be ignored.
std::string xdgDirectory(const char* variable, std::string_view fallbackUnderHome)
{
    std::string value = environment(variable);
    if (!value.empty() && value.front() == '/') {
        return value;
    }
    return Paths::join(Paths::homeDirectory(), fallbackUnderHome);
}

std::string userName()
{
    std::vector<char> buffer;
    if (const auto entry = passwordEntry(buffer); entry && entry->pw_name && *entry->pw_name) {
        return entry->pw_name;
    }
    return environment("USER");
}

std::string_view withoutTrailingSlashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    return path;
}

} // namespace

namespace Paths {

std::string homeDirectory()
{
    if (std::string home = environment("HOME"); !home.empty()) {
        return home;
    }
    std::vector<char> buffer;
    if (const auto entry = passwordEntry(buffer); entry && entry->pw_dir && *entry->pw_dir) {
        return entry->pw_dir;
    }
    return "/";
}

std::string userDataDirectory()
{
    return xdgDirectory("XDG_DATA_HOME", ".local/share");
}

std::string userConfigDirectory()
{
    return xdgDirectory("XDG_CONFIG_HOME", ".config");
}

std::string volumesRoot()
{
    return volumesRootChoice().path;
}

VolumesRootChoice volumesRootChoice()
{
    if (std::string root = environment("ORVO_VOLUMES_ROOT"); !root.empty()) {
        return {std::move(root), "$ORVO_VOLUMES_ROOT is set"};
    }
    const std::string user = userName();
    std::string runMedia = join("/run/media", user);
    if (Files::isDirectory(runMedia)) {
        return {runMedia, runMedia + " exists"};
    }
    return {join("/media", user), "$ORVO_VOLUMES_ROOT is unset and " + runMedia + " does not exist"};
}

std::string standardize(std::string_view path)
{
    if (path.empty()) {
        return "";
    }
    std::string expanded;
    if (path == "~" || path.starts_with("~/")) {
        expanded = homeDirectory();
        expanded += path.substr(1);
        path = expanded;
    }
    const bool absolute = path.front() == '/';
    std::vector<std::string_view> components;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view component = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == ".." && absolute) {
            // Above the root is the root itself.
            if (!components.empty()) {
                components.pop_back();
            }
            continue;
        }
        components.push_back(component);
    }
    std::string result;
    for (const auto component : components) {
        if (!result.empty() || absolute) {
            result += '/';
        }
        result += component;
    }
    if (result.empty()) {
        return absolute ? "/" : ".";
    }
    return result;
}

namespace {

// A folder held open for lookups by name only (O_PATH: search permission is enough).
FileTree::Folder openLookupFolder(int at, const char* name)
{
    return FileTree::Folder::adopt(openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The path's components in walking order, reversed: the next one comes off the back.
void pushComponents(std::vector<std::string>& pending, std::string_view path)
{
    const size_t first = pending.size();
    for (size_t start = 0; start <= path.size();) {
        const size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) pending.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
}

} // namespace

std::string resolveLinks(std::string_view path, bool* complete)
{
    // Each component is looked up by name in the folder held open for the one before,
    // and the result grows and shrinks at its end, so the work is linear in the path
    // (a path text handed to the kernel at every step would cost its whole length).
    constexpr int maximumLinks = 40;
    if (complete) {
        *complete = true;
    }
    std::vector<std::string> pending;
    pushComponents(pending, path);
    if (!path.starts_with('/')) {
        char cwd[PATH_MAX];
        std::vector<std::string> cwdComponents;
        pushComponents(cwdComponents, getcwd(cwd, sizeof cwd) ? cwd : "/");
        pending.insert(pending.end(), cwdComponents.begin(), cwdComponents.end());
    }

    std::string resolved = "/";
    std::vector<size_t> parentLengths; // resolved's length before each of its components
    FileTree::Folder folder = openLookupFolder(AT_FDCWD, "/");
    // How many trailing components of resolved lie beyond `folder`: below a component
    // that does not exist, is no folder or could not be opened, nothing more is looked
    // up until a ".." climbs back to `folder`.
    size_t unwalked = folder.isOpen() ? 0 : 1;
    const auto append = [&](const std::string& name) {
        parentLengths.push_back(resolved.size());
        if (resolved.size() > 1) {
            resolved += '/';
        }
        resolved += name;
    };
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            if (parentLengths.empty()) {
                continue; // above the root is the root itself
            }
            resolved.resize(parentLengths.back());
            parentLengths.pop_back();
            if (unwalked > 0) {
                --unwalked;
            } else {
                folder = openLookupFolder(folder.descriptor(), "..");
                unwalked = folder.isOpen() ? 0 : parentLengths.size() + 1;
            }
            continue;
        }
        struct stat status;
        if (unwalked > 0 || fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            append(name);
            ++unwalked;
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            std::string target(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX), '\0');
            const ssize_t length =
                links < maximumLinks ? readlinkat(folder.descriptor(), name.c_str(), target.data(), target.size()) : -1;
            if (length > 0) {
                ++links;
                target.resize(static_cast<size_t>(length));
                if (target.front() == '/') {
                    resolved.assign(1, '/'); // not = "/", which GCC 12 at -O2 takes for an overlapping copy
                    parentLengths.clear();
                    folder = openLookupFolder(AT_FDCWD, "/");
                    unwalked = folder.isOpen() ? 0 : 1;
                }
                pushComponents(pending, target);
                continue;
            }
            // A link left in the result still leads elsewhere when the path is used.
            if (complete) {
                *complete = false;
            }
            append(name);
            ++unwalked;
            continue;
        }
        append(name);
        if (S_ISDIR(status.st_mode)) {
            FileTree::Folder child = openLookupFolder(folder.descriptor(), name.c_str());
            if (child.isOpen()) {
                folder = std::move(child);
                continue;
            }
        }
        ++unwalked;
    }
    return resolved;
}

bool isAtOrBelow(std::string_view path, std::string_view folder)
{
    if (path == folder) {
        return true;
    }
    const bool endsInSlash = folder.ends_with('/');
    return path.size() > folder.size() && path.starts_with(folder) && (endsInSlash || path[folder.size()] == '/');
}

std::string join(std::string_view directory, std::string_view name)
{
    if (directory.empty()) {
        return std::string(name);
    }
    if (name.empty()) {
        return std::string(directory);
    }
    std::string result(directory);
    const bool directoryEnds = directory.back() == '/';
    const bool nameStarts = name.front() == '/';
    if (directoryEnds && nameStarts) {
        name.remove_prefix(1);
    } else if (!directoryEnds && !nameStarts) {
        result += '/';
    }
    return result += name;
}

std::string lastComponent(std::string_view path)
{
    path = withoutTrailingSlashes(path);
    if (path == "/") {
        return "/";
    }
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parent(std::string_view path)
{
    path = withoutTrailingSlashes(path);
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return "";
    }
    return std::string(withoutTrailingSlashes(path.substr(0, slash + 1)));
}

} // namespace Paths
