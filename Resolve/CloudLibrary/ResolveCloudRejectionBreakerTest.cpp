#include "Resolve/CloudLibrary/ResolveCloudRejectionBreaker.h"

#include "Platform/Formats/Iso8601.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Breaker = ResolveCloudRejectionBreaker;

// One forwarded connection on a shared timeline: it becomes ready at `opened` seconds
// and ends `lasted` seconds later; the wall clock then reads the start date plus the
// end time, unless the wall clock was moved (`wallShift`).
struct Session {
    double opened;
    double lasted;
    bool serverClosedFirst;
    bool trips;
    std::optional<double> pausedUntil; // seconds on the timeline, after this session
};

// Plays the sessions through one breaker with a fake wall clock.
void play(const std::vector<Session>& sessions, std::chrono::seconds wallShift = 0s)
{
    const Date start = *Iso8601::parse("2025-03-01T10:00:00Z");
    const auto steadyStart = std::chrono::steady_clock::time_point{} + 1000h;
    const auto at = [](double seconds) { return std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::duration<double>(seconds)); };
    Date now = start;
    Clock::Override clock([&] { return now; });
    Breaker breaker;
    for (size_t i = 0; i < sessions.size(); ++i) {
        const Session& s = sessions[i];
        SCOPED_TRACE("session " + std::to_string(i + 1) + " at " + std::to_string(s.opened) + " s");
        const double ended = s.opened + s.lasted;
        now = start + wallShift + at(ended);
        EXPECT_EQ(breaker.sessionEnded(steadyStart + at(s.opened), steadyStart + at(ended), s.serverClosedFirst),
                  s.trips);
        const std::optional<Date> expected =
            s.pausedUntil ? std::optional<Date>(start + wallShift + at(*s.pausedUntil)) : std::nullopt;
        EXPECT_EQ(breaker.pausedUntil(), expected);
        if (s.trips) {
            EXPECT_TRUE(breaker.isPaused(now));
            EXPECT_TRUE(breaker.isPaused(*expected - 1s));
            EXPECT_FALSE(breaker.isPaused(*expected));
        }
    }
}

TEST(ResolveCloudRejectionBreaker, ThreeQuickServerClosesInsideTheWindowTrip)
{
    play({
        {0, 1, true, false, std::nullopt},
        {20, 1, true, false, std::nullopt},
        {40, 1, true, true, 71}, // ends at 41: paused 30 s
    });
    // The third close comes when the first is more than 60 s old.
    play({
        {0, 0, true, false, std::nullopt},
        {30, 0, true, false, std::nullopt},
        {61, 0, true, false, std::nullopt},
    });
    // An entry exactly 60 s old still counts.
    play({
        {0, 0, true, false, std::nullopt},
        {30, 0, true, false, std::nullopt},
        {60, 0, true, true, 90},
    });
}

TEST(ResolveCloudRejectionBreaker, OnlyQuickClosesByTheServerCount)
{
    play({
        {0, 1, false, false, std::nullopt}, // the client closed first
        {1, 1, false, false, std::nullopt},
        {2, 1, false, false, std::nullopt},
        {3, 5, true, false, std::nullopt}, // 5 s is not quick
        {10, 4.999, true, false, std::nullopt},
        {20, 4, true, false, std::nullopt},
        {30, 29, true, false, std::nullopt}, // neither quick nor healthy: changes nothing
        {60, 0.5, true, true, 90.5},
    });
}

TEST(ResolveCloudRejectionBreaker, PausesDoubleUpToFifteenMinutesUntilAHealthySession)
{
    // Each trip takes three quick closes one second apart; a trip replaces a running pause.
    std::vector<Session> sessions;
    double t = 0;
    const auto trip = [&](double pause) {
        sessions.push_back({t, 0, true, false, sessions.empty() ? std::nullopt : sessions.back().pausedUntil});
        sessions.push_back({t + 1, 0, true, false, sessions.back().pausedUntil});
        sessions.push_back({t + 2, 0, true, true, t + 2 + pause});
        t += 1000;
    };
    for (const double pause : {30, 60, 120, 240, 480, 900, 900}) trip(pause);
    // A healthy session resets the pause length and keeps the last pausedUntil.
    const auto last = sessions.back().pausedUntil;
    sessions.push_back({t, 30, false, false, last});
    t += 1000;
    trip(30);
    trip(60);
    play(sessions);
}

TEST(ResolveCloudRejectionBreaker, HealthySessionForgetsEarlierRejections)
{
    play({
        {0, 0, true, false, std::nullopt},
        {1, 0, true, false, std::nullopt},
        {2, 30, true, false, std::nullopt}, // 30 s: healthy, even when the server ended it
        {33, 0, true, false, std::nullopt},
        {34, 0, true, false, std::nullopt},
        {35, 0, true, true, 65},
    });
}

TEST(ResolveCloudRejectionBreaker, DurationsIgnoreTheWallClock)
{
    // The wall clock jumps by a day: the steady durations still trip the breaker, and
    // the pause ends 30 s after the trip on the wall clock.
    play(
        {
            {0, 1, true, false, std::nullopt},
            {2, 1, true, false, std::nullopt},
            {4, 1, true, true, 35},
        },
        24h);
}

TEST(ResolveCloudRejectionBreaker, ResetStartsOver)
{
    const Date start = *Iso8601::parse("2025-03-01T10:00:00Z");
    Clock::Override clock([&] { return start; });
    const auto t = std::chrono::steady_clock::time_point{} + 1000h;
    Breaker breaker;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3; ++i) breaker.sessionEnded(t + 1s * (3 * round + i), t + 1s * (3 * round + i), true);
    EXPECT_EQ(breaker.pausedUntil(), start + 60s);
    breaker.reset();
    EXPECT_EQ(breaker.pausedUntil(), std::nullopt);
    EXPECT_FALSE(breaker.isPaused(start));
    EXPECT_FALSE(breaker.sessionEnded(t + 10s, t + 10s, true));
    EXPECT_FALSE(breaker.sessionEnded(t + 11s, t + 11s, true));
    EXPECT_TRUE(breaker.sessionEnded(t + 12s, t + 12s, true));
    EXPECT_EQ(breaker.pausedUntil(), start + 30s);
}

} // namespace
