#include "Platform/Process/SerialQueue.h"

#include "Platform/Process/Log.h"

#include <cstdlib>
#include <pthread.h>

namespace {

thread_local SerialQueue* runningQueue = nullptr;

} // namespace

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label))
    , thread_([this] { run(); })
{
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialQueue::async(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        // A multimap inserts after equal keys, so work due together keeps submission order.
        delayed_.emplace(Clock::now() + delay, std::move(work));
    }
    wake_.notify_one();
}

bool SerialQueue::isCurrent() const
{
    return runningQueue == this;
}

SerialQueue* SerialQueue::current()
{
    return runningQueue;
}

void SerialQueue::abortIfCurrent() const
{
    if (!isCurrent())
        return;
    Log::stderrLine("SerialQueue: sync onto the running queue " + label_);
    std::abort();
}

bool SerialQueue::claimIdle()
{
    std::lock_guard lock(mutex_);
    if (busy_ || !ready_.empty())
        return false;
    busy_ = true;
    return true;
}

SerialQueue::InlineRun::InlineRun(SerialQueue& queue)
    : queue_(queue)
    , previous_(runningQueue)
{
    runningQueue = &queue_;
}

SerialQueue::InlineRun::~InlineRun()
{
    runningQueue = previous_;
    bool waiting;
    {
        std::lock_guard lock(queue_.mutex_);
        queue_.busy_ = false;
        waiting = !queue_.ready_.empty() || !queue_.delayed_.empty() || queue_.stopping_;
    }
    // The queue's thread sleeps meanwhile; it has something to look at only then.
    if (waiting)
        queue_.wake_.notify_one();
}

void SerialQueue::run()
{
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
    runningQueue = this;
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                const auto now = Clock::now();
                while (!delayed_.empty() && delayed_.begin()->first <= now) {
                    ready_.push_back(std::move(delayed_.begin()->second));
                    delayed_.erase(delayed_.begin());
                }
                if (busy_) {
                    wake_.wait(lock); // a syncInline() run wakes it when it ends
                    continue;
                }
                if (!ready_.empty())
                    break;
                if (stopping_)
                    return;
                if (delayed_.empty())
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, delayed_.begin()->first);
            }
            work = std::move(ready_.front());
            ready_.pop_front();
            busy_ = true;
        }
        // No catch: an exception escaping a work item ends the process through std::terminate
        // rather than leaving the queue half-alive.
        work();
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
}
