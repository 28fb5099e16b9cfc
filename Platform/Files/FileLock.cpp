#include "Platform/Files/FileLock.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

FileLock::FileLock(const std::string& lockPath, Mode mode, Wait wait)
{
    std::error_code folderError;
    if (const std::string folder = Paths::parent(lockPath); !folder.empty() && !Files::createDirectories(folder)) {
        folderError.assign(errno, std::generic_category());
    }
    const int fd = RegularFile::openAt(AT_FDCWD, lockPath, O_RDWR | O_CREAT, 0644);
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
