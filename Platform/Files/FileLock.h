// An advisory flock on a lock file or on a folder itself, held for the lifetime of the
// object; the way the suite's processes take turns on a shared state file.
#pragma once

#include <string>
#include <system_error>

class FileLock {
public:
    enum class Mode { shared, exclusive };

    enum class Wait { untilGranted, never };

    // What is locked: a lock file at the path, or the folder at the path itself. A
    // folder's lock is met through every path that leads to it, and leaves no file that
    // could be removed to undo it.
    enum class Item { file, folder };

    // Opens (creating when missing, with its folder) the lock file or the folder, and
    // blocks until the lock is granted, or with Wait::never only tries once. locked() is
    // false when the item could not be opened (something of another kind in its place
    // included) or the lock was not granted.
    explicit FileLock(const std::string& path, Mode mode = Mode::exclusive, Wait wait = Wait::untilGranted,
                      Item item = Item::file);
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
