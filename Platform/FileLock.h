// An advisory flock on a lock file, held for the lifetime of the object; the way the
// suite's processes take turns on a shared state file.
#pragma once

#include <string>

class FileLock {
public:
    enum class Mode { shared, exclusive };

    // Opens (creating when missing, with its folder) the lock file and blocks until the
    // lock is granted. locked() is false when the file could not be opened.
    explicit FileLock(const std::string& lockPath, Mode mode = Mode::exclusive);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};
