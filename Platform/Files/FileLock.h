// An advisory flock on a lock file, held for the lifetime of the object; the way the
// suite's processes take turns on a shared state file.
#pragma once

#include <string>
#include <system_error>

class FileLock {
public:
    enum class Mode { shared, exclusive };

    enum class Wait { untilGranted, never };

    // Opens (creating when missing, with its folder) the lock file and blocks until the
    // lock is granted, or with Wait::never only tries once. locked() is false when the
    // file could not be opened (something other than a regular file is in its place
    // included) or the lock was not granted.
    explicit FileLock(const std::string& lockPath, Mode mode = Mode::exclusive, Wait wait = Wait::untilGranted);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool locked() const { return fd_ >= 0; }
    // Why it is not locked: EWOULDBLOCK when another holder kept it from a single try,
    // else why its folder or file could not be made or opened, or the lock not taken.
    const std::error_code& error() const { return error_; }

private:
    int fd_ = -1;
    std::error_code error_;
};
