/*
 * Drives trackers through timed samples and checks the exact actions returned, with times written
 * as offsets from one fixed instant. The trackers use a 120 second timeout and a 60 second
 * heartbeat interval, and the idle limit is 60 except in the huge-value cases. The expected stop
 * times show that a session ends at its last engagement, not at the sample that closes it.
 */
#include "Resolve/Activity/ResolveActivityTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Tracker = ResolveActivityTracker;

Date at(double seconds)
{
    return Date(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(1'700'000'000 + seconds)));
}

Tracker::Sample sample(double t, std::optional<std::string> project, double idle, bool frontmost = true,
                       bool rendering = false, std::optional<std::string> deliverable = std::nullopt)
{
    return {at(t), std::move(project), std::move(deliverable), frontmost, idle, rendering, std::nullopt};
}

TEST(ResolveActivityTrackerTest, SessionTimeline)
{
    Tracker tracker(60, 120, 60);
    EXPECT_EQ(tracker.step(sample(0, "P", 5)), (std::vector<Tracker::Action>{Tracker::Heartbeat{"P", std::nullopt}}));
    EXPECT_EQ(tracker.session()->startedAt, at(0));
    // The 5 idle seconds date the engagement back, while the session itself starts at the sample.
    EXPECT_EQ(tracker.lastEngagedAt(), at(-5));
    // Only 30 of the 60 seconds between heartbeats have passed.
    EXPECT_TRUE(tracker.step(sample(30, "P", 0)).empty());
    EXPECT_EQ(tracker.step(sample(60, "P", 0)), (std::vector<Tracker::Action>{Tracker::Heartbeat{"P", std::nullopt}}));
    // 140 seconds idle is no engagement, so the last one stays at 60; 200 - 60 = 140 exceeds the
    // timeout, and the session ends at 60.
    EXPECT_EQ(tracker.step(sample(200, "P", 140)), (std::vector<Tracker::Action>{Tracker::Stop{"P", at(60)}}));
    EXPECT_FALSE(tracker.isActive());
    EXPECT_TRUE(tracker.endAll(at(300)).empty());
}

TEST(ResolveActivityTrackerTest, ProjectsDeliverablesAndLimits)
{
    Tracker tracker(60, 120, 60);
    tracker.step(sample(0, "P", 0, true, false, "D1"));
    // The new deliverable is announced after 5 seconds, without waiting for the interval.
    EXPECT_EQ(tracker.step(sample(5, "P", 0, true, false, "D2")),
              (std::vector<Tracker::Action>{Tracker::Heartbeat{"P", "D2"}}));
    EXPECT_TRUE(tracker.step(sample(10, "P", 0)).empty());
    EXPECT_EQ(tracker.session()->deliverableId, "D2");
    // Q's sample puts the latest engagement at 20 - 3 = 17, and P's session ends there, since the
    // engagement time is not kept per project.
    EXPECT_EQ(tracker.step(sample(20, "Q", 3, true, false, "E")),
              (std::vector<Tracker::Action>{Tracker::Stop{"P", at(17)}, Tracker::Heartbeat{"Q", "E"}}));

    // Idle exactly at the limit is not engagement; a gap exactly at the timeout is not recent.
    Tracker limits(60, 120, 60);
    EXPECT_TRUE(limits.step(sample(0, "P", 60)).empty());
    limits.step(sample(10, "P", 0));
    // The last engagement was at 10, and 130 - 10 = 120 is not below the timeout.
    EXPECT_EQ(limits.step(sample(130, "P", 500)), (std::vector<Tracker::Action>{Tracker::Stop{"P", at(10)}}));

    // Rendering in the background counts, whatever the idle time.
    Tracker render(60, 120, 60);
    EXPECT_EQ(render.step(sample(0, "P", 9999, false, true)).size(), 1u);
    EXPECT_EQ(render.lastEngagedAt(), at(0));
    EXPECT_TRUE(Tracker::isEngaged(sample(0, "P", 1e9, false, true), 60));
    EXPECT_FALSE(Tracker::isEngaged(sample(0, "P", std::nan(""), true), 60));
}

TEST(ResolveActivityTrackerTest, EndAllNeverBeforeTheStart)
{
    Tracker tracker(60, 120, 60);
    // An engagement 30 seconds ago is recent enough to open a session, yet the stop below is held
    // at the start, 0.
    tracker.step(sample(0, "P", 30)); // engaged at -30, before the session began
    EXPECT_EQ(tracker.endAll(at(50)), (std::vector<Tracker::Action>{Tracker::Stop{"P", at(0)}}));
    EXPECT_EQ(tracker.lastEngagedAt(), at(-30));
    EXPECT_FALSE(tracker.isActive());
}

// Idle times come from the system and limits from settings: any of them may be huge.
TEST(ResolveActivityTrackerTest, HugeIdleTimesAreEngagementLongAgo)
{
    struct Case {
        double idle;
        double limit;
    };
    // In the first three cases the idle time is below the limit, so it counts as engagement, held
    // at the distant past. Infinity is not below infinity, so the last case is no engagement at
    // all.
    const Case cases[] = {
        {1e20, 1e30},
        {1e300, INFINITY},
        {std::numeric_limits<double>::max(), INFINITY},
        {INFINITY, INFINITY},
    };
    for (const Case& c : cases) {
        Tracker tracker(c.limit, 120, 60);
        EXPECT_TRUE(tracker.step(sample(0, "P", c.idle)).empty()) << c.idle;
        // value_or lets one check cover both outcomes: an engagement at the distant past and none
        // recorded.
        EXPECT_EQ(tracker.lastEngagedAt().value_or(Clock::distantPast()), Clock::distantPast()) << c.idle;
        EXPECT_FALSE(tracker.isActive());
        // Fresh work afterwards opens a session as usual.
        EXPECT_EQ(tracker.step(sample(1, "P", 0)), (std::vector<Tracker::Action>{Tracker::Heartbeat{"P", std::nullopt}}));
    }
}

} // namespace
