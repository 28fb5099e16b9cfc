/*
 * Hands statuses from calling threads to one writer thread through a single slot, so a newer
 * status takes the place of one not yet written. The counts published_ and written_ let a flush
 * tell when its status is covered, and one condition variable carries the wake-ups in both
 * directions. The mutex guards the shared fields and is let go during the file write.
 */
#include "OrvoResolveHelper/ResolveCloudStatusPublisher.h"

#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"

#include <pthread.h>

// thread_ is declared last, so the mutex, the condition variable and the counts exist before run()
// uses them.
ResolveCloudStatusPublisher::ResolveCloudStatusPublisher(std::string folder, std::chrono::milliseconds spacing)
    : folder_(std::move(folder))
    , spacing_(spacing)
    , thread_([this] { run(); })
{
}

ResolveCloudStatusPublisher::~ResolveCloudStatusPublisher()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ResolveCloudStatusPublisher::publish(ResolveCloudStatus status)
{
    bool waiting;
    {
        std::lock_guard lock(mutex_);
        // A status already pending is written at its time, with this one in its place:
        // the thread that waits for that time needs no waking.
        waiting = !pending_;
        pending_ = std::move(status);
        ++published_;
    }
    if (waiting) changed_.notify_all();
}

bool ResolveCloudStatusPublisher::flush(std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    const uint64_t wanted = published_;
    ++hurrying_;
    changed_.notify_all();
    const bool done = changed_.wait_for(lock, limit, [&] { return written_ >= wanted; });
    --hurrying_;
    return done;
}

void ResolveCloudStatusPublisher::run()
{
    pthread_setname_np(pthread_self(), "resolve-status");
    auto nextWrite = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return pending_ || stopping_; });
        // Reached with nothing pending only when stopping, so a last status is written before the
        // thread ends.
        if (!pending_) return;
        // Statuses published meanwhile replace this one: only the last is written.
        changed_.wait_until(lock, nextWrite, [&] { return hurrying_ > 0 || stopping_; });
        const ResolveCloudStatus status = std::move(*pending_);
        pending_.reset();
        // Read under the same lock as the status. If 5 were published by now and a sixth comes
        // during the write, written_ becomes 5 and a flush for the sixth keeps waiting.
        const uint64_t covered = published_;
        lock.unlock();
        ResolveCloudLibraryFiles::writeStatus(status, folder_);
        nextWrite = std::chrono::steady_clock::now() + spacing_;
        lock.lock();
        written_ = covered;
        changed_.notify_all();
    }
}
