/*
 * Callers append work to the ready or the delayed store under one mutex and wake the single
 * thread, which sleeps until something is ready, due or stopping. That thread moves due work
 * behind what is already ready and runs one item at a time with the mutex released. A thread-local
 * pointer, set once when the thread starts, lets code ask which queue it runs on.
 */
#include "Platform/SerialQueue.h"

#include "Platform/Log.h"

#include <cstdlib>
#include <pthread.h>

namespace {

thread_local SerialQueue* runningQueue = nullptr;

} // namespace

// Members are initialised in declaration order and thread_ is declared last, so the mutex, the
// stores and stopping_ exist before run() touches them.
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
                if (!ready_.empty())
                    break;
                // Tested only once ready_ is empty, so stopping still finishes ready work; delayed
                // items not yet due are left behind.
                if (stopping_)
                    return;
                if (delayed_.empty())
                    wake_.wait(lock);
                else
                    wake_.wait_until(lock, delayed_.begin()->first);
            }
            work = std::move(ready_.front());
            ready_.pop_front();
        }
        // No catch: an exception escaping a work item ends the process through std::terminate
        // rather than leaving the queue half-alive.
        work();
    }
}
