#include "Platform/Process/MainLoop.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A clock that moves only when the test says so.
struct SteppedClock {
    MainLoop::TimePoint now{};
    std::function<MainLoop::TimePoint()> function()
    {
        return [this] { return now; };
    }
    // Moves the clock on and runs one turn of the loop.
    void advance(MainLoop& loop, MainLoop::Duration by)
    {
        now += by;
        loop.runOnce(0ms);
    }
};

} // namespace

TEST(MainLoop, FiresTimersInDueOrderAndNeverACancelledOne)
{
    SteppedClock clock;
    MainLoop loop(clock.function());
    std::string fired;
    loop.addTimer(30s, [&] { fired += 'c'; });
    loop.addTimer(10s, [&] { fired += 'a'; });
    loop.addTimer(10s, [&] { fired += 'b'; }); // due with 'a', added after it
    const auto doomed = loop.addTimer(20s, [&] { fired += 'X'; });
    // Due in the same turn as its canceller, but after it.
    MainLoop::TimerId sameTurn = 0;
    loop.addTimer(40s, [&] { fired += 'd'; loop.cancelTimer(sameTurn); });
    sameTurn = loop.addTimer(40s, [&] { fired += 'Y'; });
    loop.cancelTimer(doomed);

    clock.advance(loop, 0s);
    EXPECT_EQ(fired, "");
    clock.advance(loop, 10s);
    EXPECT_EQ(fired, "ab");
    clock.advance(loop, 60s); // 'c' and 'd' come due in one turn
    EXPECT_EQ(fired, "abcd");
    clock.advance(loop, 60s);
    EXPECT_EQ(fired, "abcd") << "one-shot timers fire once";
}

TEST(MainLoop, RepeatingTimersKeepTheirBeatAndFireOnceWhenLate)
{
    SteppedClock clock;
    MainLoop loop(clock.function());
    int ticks = 0;
    const auto timer = loop.addRepeatingTimer(10s, [&] { ++ticks; });

    const std::pair<std::chrono::seconds, int> steps[] = {
        {9s, 0}, {1s, 1}, {10s, 2},
        {35s, 3}, // three beats missed: one firing, then every 10 s from then on
        {9s, 3}, {1s, 4},
    };
    for (const auto& [advance, expected] : steps) {
        clock.advance(loop, advance);
        EXPECT_EQ(ticks, expected) << "at " << (clock.now.time_since_epoch() / 1s) << " s";
    }

    loop.cancelTimer(timer);
    clock.advance(loop, 100s);
    EXPECT_EQ(ticks, 4);
}

TEST(MainLoop, RunsWorkPostedFromOtherThreadsOnTheLoopThreadInOrder)
{
    MainLoop loop;
    std::vector<int> seen;
    std::vector<std::thread::id> threads;
    loop.post([&] { seen.push_back(-1); }); // posted before run(): runs once it starts
    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i) {
            loop.post([&, i] {
                seen.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
        loop.post([&] { loop.stop(); });
    });
    loop.run();
    poster.join();

    ASSERT_EQ(seen.size(), 1001u);
    for (int i = 0; i <= 1000; ++i) {
        EXPECT_EQ(seen[i], i - 1);
    }
    for (const auto& thread : threads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }

    // A stop() that comes first still lets run() return.
    loop.stop();
    loop.run();
}

TEST(MainLoop, CallsBackWhenADescriptorIsReadyAndFiresRealTimers)
{
    MainLoop loop;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    std::string received;
    std::vector<short> events;
    MainLoop::WatchId watch = 0;
    watch = loop.watch(pipeFds[0], POLLIN, [&](short revents) {
        events.push_back(revents);
        char buffer[16];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, size_t(got));
        }
        if (received == "ping") {
            loop.stop();
        }
    });
    std::thread writer([&] {
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(write(pipeFds[1], "ping", 4), 4);
    });
    loop.run();
    writer.join();
    EXPECT_EQ(received, "ping");
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.front() & POLLIN);

    // Unwatched: data waiting on the pipe no longer calls back, and a real timer ends run().
    loop.unwatch(watch);
    ASSERT_EQ(write(pipeFds[1], "more", 4), 4);
    const auto start = std::chrono::steady_clock::now();
    loop.addTimer(30ms, [&] { loop.stop(); });
    loop.run();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(received, "ping");

    // A descriptor closed under its watch is reported once and dropped.
    int nvalCalls = 0;
    loop.watch(pipeFds[0], POLLIN, [&](short revents) {
        ++nvalCalls;
        EXPECT_TRUE(revents & POLLNVAL);
    });
    close(pipeFds[0]);
    close(pipeFds[1]);
    loop.runOnce(0ms);
    loop.runOnce(0ms);
    EXPECT_EQ(nvalCalls, 1);
}
