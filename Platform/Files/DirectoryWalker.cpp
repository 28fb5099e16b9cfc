#include "Platform/Files/DirectoryWalker.h"

#include "Platform/Files/Files.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The next entry that is not hidden ("." and ".." are hidden too); null at the end of
// the folder or when it cannot be read further.
const dirent* nextVisible(DIR* folder)
{
    for (;;) {
        const dirent* entry = readdir(folder);
        if (!entry || entry->d_name[0] != '.') {
            return entry;
        }
    }
}

ItemKind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode)) return ItemKind::directory;
    if (S_ISREG(mode)) return ItemKind::regularFile;
    if (S_ISLNK(mode)) return ItemKind::symbolicLink;
    return ItemKind::other;
}

ItemKind kindOfEntry(DIR* folder, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_DIR: return ItemKind::directory;
    case DT_REG: return ItemKind::regularFile;
    case DT_LNK: return ItemKind::symbolicLink;
    case DT_UNKNOWN: {
        // File systems that do not record the type in the folder.
        struct stat status;
        if (fstatat(dirfd(folder), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            return kindOfMode(status.st_mode);
        }
        return ItemKind::other;
    }
    default: return ItemKind::other;
    }
}

struct FolderCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};
using FolderStream = std::unique_ptr<DIR, FolderCloser>;

FolderStream openFolder(int fd)
{
    if (fd < 0) {
        return nullptr;
    }
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
    }
    return FolderStream(folder);
}

} // namespace

std::optional<std::vector<DirectoryEntry>> listVisibleEntries(const std::string& folder)
{
    const FolderStream stream = openFolder(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!stream) {
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    while (const dirent* entry = nextVisible(stream.get())) {
        entries.push_back({entry->d_name, kindOfEntry(stream.get(), *entry)});
    }
    return entries;
}

struct DirectoryWalker::Level {
    FolderStream stream;
    std::string relativePath; // of the folder itself; empty for the root
};

DirectoryWalker::DirectoryWalker(const std::string& root)
    : root_(root)
{
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
    FolderStream stream = openFolder(open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status;
    if (!stream || fstat(dirfd(stream.get()), &status) != 0) {
        return;
    }
    rootDevice_ = status.st_dev;
    rootInode_ = status.st_ino;
    levels_.push_back({std::move(stream), ""});
}

DirectoryWalker::~DirectoryWalker() = default;

bool DirectoryWalker::isOpen() const
{
    return rootInode_ != 0;
}

void DirectoryWalker::skipDescendants()
{
    enterPending_ = false;
}

bool DirectoryWalker::rootIsPresent() const
{
    struct stat status;
    return isOpen() && stat(root_.c_str(), &status) == 0 && S_ISDIR(status.st_mode)
        && status.st_dev == rootDevice_ && status.st_ino == rootInode_;
}

void DirectoryWalker::enterPendingFolder()
{
    enterPending_ = false;
    // O_NOFOLLOW: a folder swapped for a link since it was listed is not entered.
    const int fd = openat(dirfd(levels_.back().stream.get()), item_.name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (FolderStream stream = openFolder(fd)) {
        levels_.push_back({std::move(stream), item_.relativePath});
    }
}

const WalkItem* DirectoryWalker::next()
{
    if (enterPending_) {
        enterPendingFolder();
    }
    while (!levels_.empty()) {
        Level& level = levels_.back();
        const dirent* entry = nextVisible(level.stream.get());
        if (!entry) {
            levels_.pop_back();
            continue;
        }
        struct stat status;
        if (fstatat(dirfd(level.stream.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        item_.name = entry->d_name;
        if (level.relativePath.empty()) {
            item_.relativePath = item_.name;
        } else {
            item_.relativePath.assign(level.relativePath).append("/").append(item_.name);
        }
        item_.path.assign(root_ == "/" ? "" : root_).append("/").append(item_.relativePath);
        item_.kind = kindOfMode(status.st_mode);
        item_.size = status.st_size;
        item_.modified = Files::dateOf(status.st_mtim);
        enterPending_ = item_.kind == ItemKind::directory;
        return &item_;
    }
    return nullptr;
}
