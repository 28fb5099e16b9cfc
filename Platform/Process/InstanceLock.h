// One running instance of a program per user's data: an exclusive lock beside the files
// that instance owns (a lock file, or the folder that holds them), so every instance that
// would use them meets it, however it was started (never in a folder an environment
// variable picks, which another shell may lack). Held for the life of the object.
//
// An instance on its way out holds the lock a moment longer: a start waits for it a
// little (a restart is a stop and a start at once) before it takes the lock for one that
// stays.
#pragma once

#include "Platform/Files/FileLock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class InstanceLock {
public:
    // How long a start waits for the holder to let go: well beyond what a program under
    // load takes from its stop signal to its end, and short enough for a start beside a
    // running instance to say so while its user still waits.
    static constexpr std::chrono::milliseconds holderWait{5000};

    // Makes the lock file (or the folder) and its folder when missing.
    explicit InstanceLock(std::string path, FileLock::Item item = FileLock::Item::file);

    bool held() const { return lock_->locked(); }
    // Not held because another instance holds it (rather than because the file could
    // not be made or opened).
    bool heldByAnother() const;
    // What the program says before it exits without the lock: that another instance
    // runs, or why the lock file could not be made or locked. Empty while held.
    std::string refusal(std::string_view program) const;

private:
    std::string path_;
    std::optional<FileLock> lock_;
};
