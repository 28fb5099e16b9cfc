/*
 * Tests process spawning, reaping, executable lookup and the running check against real children,
 * polling for an exit status through one helper so that a child that never ends fails the test
 * instead of hanging it.
 */
#include "Platform/Processes.h"

#include "Platform/Paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Tries 250 times with 20 ms pauses, so it gives up after about five seconds; the empty result
// then fails the caller's comparison.
std::optional<int> waitForEnd(pid_t pid)
{
    for (int i = 0; i < 250; ++i) {
        if (auto status = Processes::reapIfEnded(pid)) return status;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(Processes, StartsFromAnArgumentVectorAndReapsTheChild)
{
    std::string error;
    // A shell would run the second command; an argument vector hands it over as text.
    const auto pid = Processes::spawnDetached({"sh", "-c", "exit 3", "; exit 0"}, error);
    ASSERT_TRUE(pid) << error;
    EXPECT_EQ(waitForEnd(*pid), 3);
    // The reap above already took the status, so asking again gives -1; an empty result would mean
    // a child that is still running.
    EXPECT_EQ(Processes::reapIfEnded(*pid), -1);

    EXPECT_FALSE(Processes::spawnDetached({"/nonexistent/program"}, error));
    EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
}

TEST(Processes, FindsARunningProgramOfTheUserByItsExecutable)
{
    const auto sleepProgram = Processes::resolveExecutable("sleep");
    ASSERT_TRUE(sleepProgram);
    EXPECT_EQ(Processes::resolveExecutable(*sleepProgram), sleepProgram);
    EXPECT_FALSE(Processes::resolveExecutable("no-such-program-here"));

    std::string error;
    const auto pid = Processes::spawnDetached({"sleep", "30"}, error);
    ASSERT_TRUE(pid) << error;
    EXPECT_EQ(Processes::reapIfEnded(*pid), std::nullopt);
    EXPECT_TRUE(Processes::isRunning(*sleepProgram));
    // Its own session: a signal to the test's process group does not reach it.
    EXPECT_EQ(getsid(*pid), *pid);
    kill(*pid, SIGTERM);
    // Death by a signal is reported as 128 plus the signal number, here 128 + 15 = 143.
    EXPECT_EQ(waitForEnd(*pid), 128 + SIGTERM);
    EXPECT_FALSE(Processes::isRunning("/nonexistent/program"));
}

} // namespace
