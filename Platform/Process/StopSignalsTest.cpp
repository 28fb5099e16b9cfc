#include "Platform/Process/StopSignals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <pthread.h>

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

} // namespace
