/*
 * Takes one real queue through its life: work in order on its thread, a wait that times out, then
 * shutdown. The steps share the queue, so the shutdown check has to come last.
 */
#include "Platform/Network/NetworkQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(NetworkQueue, RunsWorkInOrderOnItsOwnThreadAndWaitsWithALimit)
{
    NetworkQueue queue("network-test");
    std::vector<int> seen;
    std::atomic<bool> onQueue{true};
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            seen.push_back(i);
            onQueue = onQueue && queue.isCurrent();
        });
    }
    // This wait also makes reading `seen` without a lock sound: the queue's thread has finished
    // its writes before the future becomes ready.
    EXPECT_TRUE(queue.waitForQueuedWork(30s));
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());

    // Work that outlasts the limit: the wait gives up, the queue carries on.
    std::promise<void> release;
    auto released = release.get_future().share();
    queue.async([released] { released.wait(); });
    EXPECT_FALSE(queue.waitForQueuedWork(50ms));
    // Unblocks the queue's thread; without it shutdown() would hang in its join.
    release.set_value();
    EXPECT_TRUE(queue.waitForQueuedWork(30s));

    // After shutdown nothing runs any more.
    queue.shutdown();
    std::atomic<bool> ran{false};
    queue.async([&] { ran = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ran);
}
