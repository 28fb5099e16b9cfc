#include "Platform/Files/FileLock.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A close-on-exec descriptor of the item to lock; -1 and errno otherwise. Nothing of
// another kind put in its place is opened or waited on.
int openItem(const std::string& path, FileLock::Item item)
{
    if (item == FileLock::Item::file) {
        return RegularFile::openAt(AT_FDCWD, path, O_RDWR | O_CREAT, 0644);
    }
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

} // namespace

FileLock::FileLock(const std::string& path, Mode mode, Wait wait, Item item)
{
    std::error_code folderError;
    if (const std::string folder = item == Item::folder ? path : Paths::parent(path);
        !folder.empty() && !Files::createDirectories(folder)) {
        folderError.assign(errno, std::generic_category());
    }
    const int fd = openItem(path, item);
    if (fd < 0) {
        // A missing folder is better told by why it could not be made.
        error_ = errno == ENOENT && folderError ? folderError : std::error_code(errno, std::generic_category());
        return;
    }
    const int operation = (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | (wait == Wait::never ? LOCK_NB : 0);
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        error_.assign(errno, std::generic_category());
        close(fd);
        return;
    }
    fd_ = fd;
}

FileLock::~FileLock()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}
