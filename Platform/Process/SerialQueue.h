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

    // As sync(), except that when the queue is idle (nothing running, nothing ready) the
    // work runs at once on the caller's own thread, as a work item of this queue, which
    // saves the two thread switches of a hand-over: for callers that make many small
    // calls in a row. Like GCD's dispatch_sync, which runs its block on the caller's
    // thread when it can. Work that needs the queue's thread (thread-local state, a
    // main-thread check) uses sync().
    template <class F>
    auto syncInline(F&& work) -> std::invoke_result_t<F&>
    {
        abortIfCurrent();
        if (!claimIdle()) {
            return sync(std::forward<F>(work));
        }
        const InlineRun run(*this);
        return work();
    }

    // True on the queue's own thread.
    bool isCurrent() const;
    // The queue whose thread runs the caller, or null.
    static SerialQueue* current();

private:
    // The queue's side of a syncInline() run on another thread: current() answers this
    // queue meanwhile, and queued work waits until it ends.
    class InlineRun {
    public:
        explicit InlineRun(SerialQueue& queue);
        ~InlineRun();
        InlineRun(const InlineRun&) = delete;
        InlineRun& operator=(const InlineRun&) = delete;

    private:
        SerialQueue& queue_;
        SerialQueue* previous_;
    };

    void run();
    void abortIfCurrent() const;
    // Marks the queue busy when it is idle; false when work is running or waiting.
    bool claimIdle();

    using Clock = std::chrono::steady_clock;

    std::string label_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> ready_;
    std::multimap<Clock::time_point, std::function<void()>> delayed_;
    bool stopping_ = false;
    bool busy_ = false; // a work item or a syncInline() run is in progress
    std::thread thread_;
};
