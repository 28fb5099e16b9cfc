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
    if (const std::string folder = Paths::parent(lockPath); !folder.empty()) {
        Files::createDirectories(folder);
    }
    const int fd = RegularFile::openAt(AT_FDCWD, lockPath, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        return;
    }
    const int operation = (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | (wait == Wait::never ? LOCK_NB : 0);
    int result;
    do {
        result = flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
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
