#include "Platform/Process/InstanceLock.h"

#include <thread>
#include <utility>

InstanceLock::InstanceLock(std::string path, FileLock::Item item) : path_(std::move(path))
{
    // Each try opens the item afresh and never blocks: a holder that stays is waited for
    // no longer than the bound.
    const auto deadline = std::chrono::steady_clock::now() + holderWait;
    for (;;) {
        lock_.emplace(path_, FileLock::Mode::exclusive, FileLock::Wait::never, item);
        if (!heldByAnother() || std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool InstanceLock::heldByAnother() const { return lock_->error() == std::errc::operation_would_block; }

std::string InstanceLock::refusal(std::string_view program) const
{
    if (held()) {
        return {};
    }
    if (heldByAnother()) {
        return std::string(program) + " is already running for this user (" + path_ + " is locked); this one exits.";
    }
    return std::string(program) + " cannot create its instance lock " + path_ + " (" + lock_->error().message()
        + "), so it cannot tell whether another one runs; this one exits.";
}
