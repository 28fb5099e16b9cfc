/*
 * Checks SerialQueue's ordering, result passing, inline runs, delays and shutdown with real
 * threads, then isMainThread(). Work items append to plain local containers without a lock,
 * because the queue runs one item at a time. The test thread reads them only after a sync(), a
 * future or the queue's destructor has shown that the writers are done. Sleeps widen the window in
 * which a wrong order would show. The two death tests expect the process to end, so their queues
 * live in a child process.
 */
#include "Platform/Process/MainThread.h"
#include "Platform/Process/SerialQueue.h"

#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(SerialQueue, RunsAsyncWorkInSubmissionOrder)
{
    SerialQueue queue("fifo");
    std::vector<int> seen;
    // Submitted from two threads at once: each thread's items still come out in its order.
    auto submit = [&](int first) {
        for (int i = first; i < first + 1000; ++i)
            queue.async([&seen, i] { seen.push_back(i); });
    };
    std::thread other(submit, 1000);
    submit(0);
    other.join();
    // Queued behind the 2000 items, so its return means they have run and `seen` can be read here.
    queue.sync([] {});

    ASSERT_EQ(seen.size(), 2000u);
    // How the two threads interleave is up to the scheduler, so each one's values are split out
    // and compared on their own.
    std::vector<int> mine, theirs;
    for (int value : seen)
        (value < 1000 ? mine : theirs).push_back(value);
    std::vector<int> expected(1000);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(mine, expected);
    std::iota(expected.begin(), expected.end(), 1000);
    EXPECT_EQ(theirs, expected);
}

TEST(SerialQueue, SyncReturnsTheResultFromTheQueueThread)
{
    SerialQueue queue("a-long-queue-label-for-naming");
    struct Seen {
        bool current;
        SerialQueue* queue;
        std::thread::id thread;
        std::string name;
    };
    Seen seen = queue.sync([&] {
        // 15 characters and the terminating zero, the longest thread name Linux keeps; the label
        // is cut to match.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return Seen{queue.isCurrent(), SerialQueue::current(), std::this_thread::get_id(), name};
    });
    EXPECT_TRUE(seen.current);
    EXPECT_EQ(seen.queue, &queue);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
    EXPECT_EQ(seen.name, "a-long-queue-la");
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(SerialQueue::current(), nullptr);

    SerialQueue other("other");
    // The running queue is recorded per thread: on this one it is `queue`, so `other` answers
    // false.
    EXPECT_FALSE(queue.sync([&] { return other.isCurrent(); }));
    // The packaged task stores the exception and the future rethrows it here, so it does not
    // escape the work item and end the process.
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("from the queue"); }), std::runtime_error);
}

TEST(SerialQueue, SyncInlineRunsOnTheCallerWhenIdleAndInTurnOtherwise)
{
    SerialQueue queue("inline");
    std::vector<std::string> order;
    // Idle: on the caller's thread, as the queue; work queued meanwhile waits for it.
    const auto [thread, current] = queue.syncInline([&] {
        queue.async([&] { order.push_back("queued during"); });
        // Time for the queue's thread to wake and run the queued item too early, if busy_ did not
        // hold it back.
        std::this_thread::sleep_for(50ms);
        order.push_back("inline");
        return std::pair(std::this_thread::get_id(), SerialQueue::current());
    });
    EXPECT_EQ(thread, std::this_thread::get_id());
    EXPECT_EQ(current, &queue);
    EXPECT_EQ(SerialQueue::current(), nullptr);
    queue.sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"inline", "queued during"}));
    // The exception unwinds through InlineRun, whose destructor clears busy_; otherwise the queue
    // would stay blocked for the steps below.
    EXPECT_THROW(queue.syncInline([]() -> int { throw std::runtime_error("inline"); }), std::runtime_error);

    // Busy: in turn after the work already queued.
    order.clear();
    std::promise<void> release;
    // A shared future, because std::function needs a copyable callable.
    queue.async([&, released = release.get_future().share()] {
        released.wait();
        order.push_back("queued before");
    });
    // On a thread of its own, since the call blocks until `release` is set further down.
    auto caller = std::async(std::launch::async, [&] { queue.syncInline([&] { order.push_back("inline"); }); });
    // Lets the caller find the queue busy; if it comes later, the order is still the same.
    std::this_thread::sleep_for(20ms);
    release.set_value();
    caller.get();
    EXPECT_EQ(order, (std::vector<std::string>{"queued before", "inline"}));
}

TEST(SerialQueue, RunsDelayedWorkByDueTimeAndNotBefore)
{
    SerialQueue queue("delays");
    using Clock = std::chrono::steady_clock;
    struct Run {
        char name;
        Clock::duration late; // how long after its due time it ran
    };
    std::vector<Run> runs;
    std::promise<void> lastRan;
    // Taken before the submissions, so no item can appear early: one submitted 1 ms after `start`
    // with a 50 ms delay is due at 51 ms and is at least 1 ms late.
    const auto start = Clock::now();
    auto item = [&](char name, std::chrono::milliseconds delay, bool last = false) {
        return [&, name, delay, last] {
            runs.push_back({name, Clock::now() - (start + delay)});
            if (last)
                lastRan.set_value();
        };
    };
    // Submitted out of due order, and the longest delay carries `last`, so its promise is set
    // after the other items have run.
    queue.asyncAfter(150ms, item('c', 150ms, true));
    queue.asyncAfter(50ms, item('a', 50ms));
    queue.asyncAfter(100ms, item('b', 100ms));
    queue.async(item('n', 0ms));

    ASSERT_EQ(lastRan.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(runs.size(), 4u);
    std::string order;
    for (const auto& run : runs) {
        order += run.name;
        EXPECT_GE(run.late, Clock::duration::zero()) << run.name;
    }
    EXPECT_EQ(order, "nabc");
}

TEST(SerialQueue, DestructionFinishesReadyWorkAndDropsFutureWork)
{
    std::vector<int> seen;
    bool delayedRan = false;
    {
        SerialQueue queue("shutdown");
        queue.async([&] {
            std::this_thread::sleep_for(50ms); // the destructor is waiting by now
            seen.push_back(1);
            // Enqueued while the queue is stopping; run() looks at ready work before stopping_, so
            // it still runs, after item 2, which was already waiting.
            queue.async([&] { seen.push_back(3); });
        });
        queue.async([&] { seen.push_back(2); });
        queue.asyncAfter(1h, [&] { delayedRan = true; });
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(delayedRan);
}

TEST(SerialQueueDeathTest, SyncOntoItselfAborts)
{
    // Runs the child by starting the test program afresh instead of continuing from a fork, which
    // suits code that uses threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("self-sync");
            queue.sync([&] { queue.sync([] {}); });
        },
        "SerialQueue: sync onto the running queue self-sync");
}

TEST(SerialQueueDeathTest, AnExceptionEscapingWorkTerminates)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Unlike sync(), async() has no future to carry the exception, so it reaches std::terminate;
    // the sleep keeps the child's test thread waiting meanwhile.
    EXPECT_DEATH(
        {
            SerialQueue queue("throws");
            queue.async([] { throw std::runtime_error("escaped the work item"); });
            std::this_thread::sleep_for(10s);
        },
        "escaped the work item");
}

TEST(MainThread, IsTheProcessFirstThreadOnly)
{
    EXPECT_TRUE(isMainThread());
    // Starts as true, so a false afterwards proves that the thread wrote its answer.
    bool onOtherThread = true;
    std::thread([&] { onOtherThread = isMainThread(); }).join();
    EXPECT_FALSE(onOtherThread);
    SerialQueue queue("main-check");
    // Needs sync(): syncInline() on an idle queue would run the check on this thread and get true.
    EXPECT_FALSE(queue.sync(isMainThread));
}
