/*
 * One thread runs an Asio I/O context, and queued work, expired timers and socket handlers all
 * come out of that single loop, which makes them serial. The context's work guard keeps the loop
 * waiting while idle until shutdown() stops it.
 */
#include "Platform/Network/NetworkQueue.h"

#include "Platform/Network/NetworkInternals.h"
#include "Platform/Process/Log.h"

#include <cstdlib>
#include <future>
#include <pthread.h>

NetworkQueue::NetworkQueue(std::string label)
    : label_(std::move(label))
    , context_(std::make_unique<Context>())
{
    thread_ = std::thread([this] {
        // Linux refuses a thread name longer than 15 characters outright, so a label of 20 is cut
        // to its first 15.
        pthread_setname_np(pthread_self(), label_.substr(0, 15).c_str());
        blockSigpipe();
        context_->io.run();
    });
}

NetworkQueue::~NetworkQueue() { shutdown(); }

void NetworkQueue::shutdown()
{
    if (!thread_.joinable()) return;
    context_->io.stop();
    thread_.join();
}

void NetworkQueue::async(std::function<void()> work) { asio::post(context_->io, std::move(work)); }

void NetworkQueue::after(std::chrono::milliseconds delay, std::function<void()> work)
{
    auto timer = std::make_shared<asio::steady_timer>(context_->io, delay);
    // The handler holds the timer, since destroying a timer cancels its wait.
    timer->async_wait([timer, work = std::move(work)](const std::error_code& error) {
        if (!error) work();
    });
}

bool NetworkQueue::waitForQueuedWork(std::chrono::milliseconds limit)
{
    if (isCurrent()) {
        Log::stderrLine("NetworkQueue: waiting on the running queue " + label_);
        std::abort();
    }
    // Shared, because after a timeout the queued work still sets the promise, when this call has
    // long returned.
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    async([done] { done->set_value(); });
    return result.wait_for(limit) == std::future_status::ready;
}

bool NetworkQueue::isCurrent() const { return context_->io.get_executor().running_in_this_thread(); }
