#include "Platform/Process/StopSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The signals stay blocked after the test: the mask is put back as it was.
class StopSignalsTest : public testing::Test {
protected:
    StopSignalsTest() { pthread_sigmask(SIG_SETMASK, nullptr, &mask_); }
    ~StopSignalsTest() override { pthread_sigmask(SIG_SETMASK, &mask_, nullptr); }

private:
    sigset_t mask_;
};

TEST_F(StopSignalsTest, EachStopSignalEndsTheLoopInsteadOfTheProgram)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        MainLoop loop;
        StopSignals stopSignals(loop);
        ASSERT_GE(stopSignals.fd(), 0);
        // To this thread, where the signal is blocked (a test process may have other threads).
        ASSERT_EQ(pthread_kill(pthread_self(), signal), 0);
        for (int turn = 0; turn < 50 && !stopSignals.received(); ++turn) loop.runOnce(100ms);
        EXPECT_EQ(stopSignals.received(), signal);
    }
}

TEST_F(StopSignalsTest, AnotherLoopReadsTheSignalFromTheDescriptor)
{
    StopSignals stopSignals;
    EXPECT_EQ(stopSignals.receive(), std::nullopt);
    ASSERT_EQ(pthread_kill(pthread_self(), SIGHUP), 0);
    EXPECT_EQ(stopSignals.receive(), SIGHUP);
    EXPECT_EQ(stopSignals.received(), SIGHUP);
}

// A log reader that went away makes a write fail, and the program goes on.
TEST_F(StopSignalsTest, APipeWithoutAReaderEndsNothing)
{
    const auto before = std::signal(SIGPIPE, SIG_DFL);
    {
        StopSignals stopSignals;
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);
        EXPECT_EQ(write(ends[1], "line\n", 5), -1);
        EXPECT_EQ(errno, EPIPE);
        close(ends[1]);
    }
    std::signal(SIGPIPE, before);
}

} // namespace
