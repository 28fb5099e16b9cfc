// A labelled serial work queue on one thread of its own: work runs one item at a time,
// in the order it was submitted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs ready work, and the work it enqueues meanwhile, until none is left; drops delayed
    // work not yet due by then, then joins.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    void async(std::function<void()> work);
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work);

    // Runs the work on the queue and waits for its result. Calling it from the queue's
    // own thread would wait for ever: that is a programming error and aborts.
    template <class F>
    auto sync(F&& work) -> std::invoke_result_t<F&>
    {
        using R = std::invoke_result_t<F&>;
        abortIfCurrent();
        // Shared, so the queue thread may still be leaving the task when the caller,
        // already woken by its result, returns.
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto result = task->get_future();
        async([task] { (*task)(); });
        return result.get();
    }

    // True on the queue's own thread.
    bool isCurrent() const;
    // The queue whose thread runs the caller, or null.
    static SerialQueue* current();

private:
    void run();
    void abortIfCurrent() const;

    using Clock = std::chrono::steady_clock;

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> ready_;
    std::multimap<Clock::time_point, std::function<void()>> delayed_;
    bool stopping_ = false;
    std::thread thread_;
};
