#include "Platform/Files/Trash.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Trash {
namespace {

struct TrashFolder {
    FileTree::Folder folder;
    std::string topPath; // the info file records paths relative to it; empty for absolute paths
};

std::string failure(const std::string& path, int error)
{
    if (error == EXDEV) {
        return "Unable to trash file " + path + " across filesystem boundaries";
    }
    return "Unable to trash file " + path + ": " + std::strerror(error);
}

bool sameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A subfolder owned by the user, made (0700) when missing; a link or another user's
// folder is not used.
FileTree::Folder ownFolder(const FileTree::Folder& parent, const std::string& name)
{
    std::error_code error;
    struct stat status;
    if (!parent.statusOf(name, status)) {
        parent.createFolder(name, 0700);
    }
    FileTree::Folder folder = parent.openChild(name, error);
    if (!error && (!folder.status(status) || status.st_uid != geteuid())) {
        return {};
    }
    return folder;
}

std::optional<TrashFolder> homeTrash()
{
    const std::string path = Paths::join(Paths::userDataDirectory(), "Trash");
    if (!Files::createDirectories(path, 0700)) {
        return std::nullopt;
    }
    std::error_code error;
    auto folder = FileTree::Folder::open(path, error);
    if (error) {
        return std::nullopt;
    }
    return TrashFolder{std::move(folder), ""};
}

// The trash folder at the top of the file system that holds the folder: climbs through
// the real parents of the open folder while they are on the same file system.
std::optional<TrashFolder> topTrash(const FileTree::Folder& folder, const std::string& folderPath)
{
    std::string top = folderPath;
    auto current = FileTree::Folder::adopt(openat(folder.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (!current.isOpen() || !current.status(status)) {
        return std::nullopt;
    }
    for (;;) {
        auto parent = FileTree::Folder::adopt(openat(current.descriptor(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat parentStatus;
        if (!parent.isOpen() || !parent.status(parentStatus) || parentStatus.st_dev != status.st_dev
            || sameItem(parentStatus, status)) {
            break;
        }
        current = std::move(parent);
        status = parentStatus;
        top = Paths::parent(top);
    }
    const std::string uid = std::to_string(geteuid());
    struct stat shared;
    if (current.statusOf(".Trash", shared) && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        std::error_code error;
        const auto sharedFolder = current.openChild(".Trash", error);
        if (!error) {
            if (auto own = ownFolder(sharedFolder, uid); own.isOpen()) {
                return TrashFolder{std::move(own), top};
            }
        }
    }
    if (auto own = ownFolder(current, ".Trash-" + uid); own.isOpen()) {
        return TrashFolder{std::move(own), top};
    }
    return std::nullopt;
}

// The path as the info file's Path key holds it: bytes outside the URI path characters
// percent-encoded.
std::string escaped(std::string_view path)
{
    static const char* const hex = "0123456789ABCDEF";
    std::string text;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("-._~/!$&'()*+,;=:@", c)) {
            text += c;
        } else {
            text += '%';
            text += hex[byte >> 4];
            text += hex[byte & 15];
        }
    }
    return text;
}

std::string deletionDate()
{
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "clip.mov", then "clip.2.mov", "clip.3.mov" ...
std::string uniqueName(const std::string& name, int attempt)
{
    if (attempt == 1) {
        return name;
    }
    const size_t dot = name.find('.');
    const std::string number = "." + std::to_string(attempt);
    return dot == std::string::npos ? name + number : name.substr(0, dot) + number + name.substr(dot);
}

bool writeAll(int fd, const std::string& text)
{
    for (size_t written = 0; written < text.size();) {
        const ssize_t step = write(fd, text.data() + written, text.size() - written);
        if (step < 0 && errno == EINTR) continue;
        if (step <= 0) return false;
        written += static_cast<size_t>(step);
    }
    return true;
}

} // namespace

std::optional<std::string> moveToTrash(const FileTree::Folder& folder, const std::string& name, const std::string& path)
{
    struct stat item;
    struct stat holder;
    if (!folder.statusOf(name, item) || !folder.status(holder)) {
        return failure(path, errno);
    }
    if (item.st_dev != holder.st_dev) {
        return failure(path, EBUSY); // a mount point stays where it is mounted
    }
    struct stat home;
    const bool onHome = stat(Paths::homeDirectory().c_str(), &home) == 0 && home.st_dev == item.st_dev;
    auto trash = onHome ? homeTrash() : topTrash(folder, Paths::parent(path));
    if (!trash) {
        return "Unable to find or create trash directory for " + path;
    }
    const auto files = ownFolder(trash->folder, "files");
    const auto info = ownFolder(trash->folder, "info");
    if (!files.isOpen() || !info.isOpen()) {
        return "Unable to find or create trash directory for " + path;
    }
    const std::string original = trash->topPath.empty() ? path
        : path.substr(trash->topPath == "/" ? 1 : trash->topPath.size() + 1);
    const std::string contents =
        "[Trash Info]\nPath=" + escaped(original) + "\nDeletionDate=" + deletionDate() + "\n";
    for (int attempt = 1;; ++attempt) {
        const std::string trashName = uniqueName(name, attempt);
        const std::string infoName = trashName + ".trashinfo";
        const int fd = openat(info.descriptor(), infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            return failure(path, errno);
        }
        const bool written = writeAll(fd, contents) && fsync(fd) == 0;
        const int writeError = errno;
        close(fd);
        if (!written) {
            unlinkat(info.descriptor(), infoName.c_str(), 0);
            return failure(path, writeError);
        }
        const auto moved = folder.moveTo(name, files, trashName);
        if (!moved) {
            return std::nullopt;
        }
        unlinkat(info.descriptor(), infoName.c_str(), 0);
        if (moved != std::errc::file_exists) {
            return failure(path, moved.value());
        }
        // A leftover in files/ without its info file: try the next name.
    }
}

} // namespace Trash
