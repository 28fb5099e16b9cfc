#include "Platform/Process/IOPriority.h"
#include "Platform/Process/Subprocess.h"

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

namespace {

// ionice(1) as an outside reader of one thread's priority.
std::string ioniceOf(pid_t thread)
{
    const auto result = Subprocess::run({"ionice", "-p", std::to_string(thread)});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    return result.out;
}

TEST(LowIOPriority, LowersOnlyTheCallingThreadWhileItLives)
{
    const pid_t mainThread = gettid();
    const std::string mainBefore = ioniceOf(mainThread);
    std::thread([&] {
        const pid_t thread = gettid();
        const std::string before = ioniceOf(thread);
        {
            const LowIOPriority low;
            EXPECT_EQ(ioniceOf(thread), "best-effort: prio 7\n");
            EXPECT_EQ(ioniceOf(mainThread), mainBefore);
        }
        EXPECT_EQ(ioniceOf(thread), before);
    }).join();
}

} // namespace
