/*
 * Finds the user's home, data, config and volumes folders and does arithmetic on path strings. The
 * folder functions read the environment on each call and fall back to the password database or a
 * fixed path, so nothing is cached. standardize and isAtOrBelow never look the given path up on
 * disk, whereas resolveLinks asks the file system about the components it walks and builds its
 * result with join and parent.
 */
#include "Platform/Paths.h"

#include "Platform/Files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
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
    // The strings of the returned entry point into buffer, so the caller must keep it alive and
    // unchanged while reading them.
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error;
    // ERANGE means the buffer was too small for the entry, so the call is repeated with twice the
    // space.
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

// The password database goes before $USER here, the reverse of homeDirectory, where $HOME wins.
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
    // Stopping at one character keeps the root: "///" becomes "/", not an empty path.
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
    // join adds nothing for an empty name, so without a user name this is /run/media itself.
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
    // Only the user's own home is expanded: with home /home/u, "~/a" becomes "/home/u/a", while
    // "~bob/a" stays a relative path.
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
        // In a relative path ".." is kept, since what lies above its start is unknown: "/a/../b"
        // gives "/b" but "a/../b" stays as it is.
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

std::string resolveLinks(std::string_view path, bool* complete)
{
    constexpr int maximumLinks = 40;
    if (complete) {
        *complete = true;
    }
    std::deque<std::string> pending;
    auto pushFront = [&pending](std::string_view path) {
        std::vector<std::string> components;
        for (size_t start = 0; start <= path.size();) {
            const size_t slash = std::min(path.find('/', start), path.size());
            components.emplace_back(path.substr(start, slash - start));
            start = slash + 1;
        }
        pending.insert(pending.begin(), components.begin(), components.end());
    };
    pushFront(path);
    // The working directory is pushed second so that it ends up ahead of the path's own
    // components.
    if (!path.starts_with('/')) {
        char cwd[PATH_MAX];
        pushFront(getcwd(cwd, sizeof cwd) ? cwd : "/");
    }

    std::string resolved = "/";
    int links = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".") {
            continue;
        }
        if (name == "..") {
            resolved = parent(resolved);
            if (resolved.empty()) {
                resolved = "/";
            }
            continue;
        }
        std::string next = join(resolved, name);
        // Every component is looked at, also after a missing one: a ".." from a link
        // may lead back into existing folders whose links must be followed too.
        struct stat status;
        if (lstat(next.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            // Some file systems report size 0 for a link, hence the PATH_MAX fallback; readlink
            // adds no terminator, so the string is cut to the returned length.
            std::string target(static_cast<size_t>(status.st_size > 0 ? status.st_size : PATH_MAX), '\0');
            // After 40 followed links readlink is skipped, which ends a loop such as a link to
            // itself; the link then stays in the result as a plain component.
            const ssize_t length = links < maximumLinks ? readlink(next.c_str(), target.data(), target.size()) : -1;
            if (length > 0) {
                ++links;
                target.resize(static_cast<size_t>(length));
                // A relative target starts from the folder holding the link, which resolved still
                // names. For /a/l/c with l pointing to ../b, pending becomes "..", "b", "c" and
                // the walk goes on to /b/c.
                if (target.front() == '/') {
                    resolved = "/";
                }
                pushFront(target);
                continue;
            }
            // A link left in the result still leads elsewhere when the path is used.
            if (complete) {
                *complete = false;
            }
        }
        resolved = std::move(next);
    }
    return resolved;
}

bool isAtOrBelow(std::string_view path, std::string_view folder)
{
    if (path == folder) {
        return true;
    }
    const bool endsInSlash = folder.ends_with('/');
    // The character after the folder must be a slash, so "/a/bc" is not below "/a/b"; a folder
    // such as "/" brings its own slash.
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
    // The slash stays in the cut so that the root survives: "/a" gives "/", "/a/b" gives "/a", and
    // a bare "a" has already returned an empty string.
    return std::string(withoutTrailingSlashes(path.substr(0, slash + 1)));
}

} // namespace Paths
