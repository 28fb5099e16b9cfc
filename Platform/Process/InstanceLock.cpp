#include "Platform/Process/InstanceLock.h"

#include <utility>

InstanceLock::InstanceLock(std::string path, FileLock::Item item)
    : path_(std::move(path)), lock_(path_, FileLock::Mode::exclusive, FileLock::Wait::never, item)
{
}

bool InstanceLock::heldByAnother() const { return lock_.error() == std::errc::operation_would_block; }

std::string InstanceLock::refusal(std::string_view program) const
{
    if (held()) {
        return {};
    }
    if (heldByAnother()) {
        return std::string(program) + " is already running for this user (" + path_ + " is locked); this one exits.";
    }
    return std::string(program) + " cannot create its instance lock " + path_ + " (" + lock_.error().message()
        + "), so it cannot tell whether another one runs; this one exits.";
}
