#include "Platform/Process/InstanceLock.h"

#include <utility>

InstanceLock::InstanceLock(std::string lockPath)
    : path_(std::move(lockPath)), lock_(path_, FileLock::Mode::exclusive, FileLock::Wait::never)
{
}

std::string InstanceLock::refusal(std::string_view program) const
{
    if (held()) {
        return {};
    }
    if (lock_.error() == std::errc::operation_would_block) {
        return std::string(program) + " is already running for this user (" + path_ + " is locked); this one exits.";
    }
    return std::string(program) + " cannot create its instance lock " + path_ + " (" + lock_.error().message()
        + "), so it cannot tell whether another one runs; this one exits.";
}
