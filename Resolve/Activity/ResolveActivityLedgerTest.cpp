/*
 * Feeds hand-made samples to a ledger and compares the drained entries with totals worked out by
 * hand. The helpers place samples in seconds after a fixed morning hour, so an offset of 86400 is
 * the same hour on the next day. Nearly every total follows from one rule: an interval belongs to
 * the later of its two samples.
 */
#include "Resolve/Activity/ResolveActivityLedger.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Sample = ResolveActivityTracker::Sample;
using Entry = ResolveActivityLedger::Entry;

// 2025-03-07T10:00:00Z
Date at(double seconds)
{
    return Date(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(1741341600 + seconds)));
}

Sample sample(double t, std::optional<std::string> project, bool frontmost = true, double idle = 0, bool rendering = false,
              std::optional<std::string> page = std::nullopt)
{
    return {at(t), std::move(project), std::nullopt, frontmost, idle, rendering, std::move(page)};
}

// A sample adds at most 30 seconds, and input idle for 60 seconds or more is not active work.
ResolveActivityLedger ledger(const char* zone = "UTC")
{
    return ResolveActivityLedger(30, 60, Calendar::inTimeZone(zone));
}

TEST(ResolveActivityLedgerTest, ActiveSecondsByDayHourAndPage)
{
    auto l = ledger();
    l.record(sample(0, "P"));          // the first sample adds nothing
    l.record(sample(10, "P", true, 0, false, "Color"));
    l.record(sample(10.4, "P"));        // 0.4 s is lost
    // "Browser" is not a listed page, so these 30 seconds are active time without a page.
    l.record(sample(10.4 + 600, "P", true, 0, false, "Browser")); // capped at 30
    l.record(sample(640, "P", true, 61));                          // idle beyond the limit
    l.record(sample(660, "P", false, 0, true));                    // rendering in the background
    EXPECT_TRUE(l.hasPending());
    const auto entries = l.drain();
    ASSERT_EQ(entries.size(), 1u);
    const Entry& e = entries[0];
    EXPECT_EQ(e.day, "2025-03-07");
    // 10 from the second sample, 0 from the third and the capped 30 from the fourth; the last two
    // samples are not active.
    EXPECT_EQ(e.activeSeconds, 40);
    EXPECT_EQ(e.pageSeconds, (std::map<std::string, int64_t>{{"color", 10}}));
    EXPECT_EQ(e.hourSeconds, (std::map<std::string, int64_t>{{"10", 40}}));
    EXPECT_EQ(e.renderSeconds, 20);
    // The render is still going on at the last sample, and only an ended one counts.
    EXPECT_EQ(e.renders, 0);
    EXPECT_TRUE(l.drain().empty());

    // The calendar's zone decides the day and the hour.
    auto tokyo = ledger("Asia/Tokyo");
    tokyo.record(sample(50400 - 5, "P")); // 23:59:55 in Tokyo
    // The ten seconds go whole to the day of this sample; the first one only sets the starting
    // point.
    tokyo.record(sample(50400 + 5, "P"));
    EXPECT_EQ(tokyo.drain().front().day, "2025-03-08");
}

TEST(ResolveActivityLedgerTest, Renders)
{
    auto l = ledger();
    l.record(sample(0, "P", false, 0, true));
    l.record(sample(5, "P", false, 0, true));
    // The three seconds since the last sample go to Q, although P was rendering when they began,
    // so P keeps 5.
    l.record(sample(8, "Q", false, 0, true)); // P's render ended, Q's began
    l.record(sample(9, "Q", true, 0, false)); // Q's ended
    const auto entries = l.drain();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].projectId, "P");
    EXPECT_EQ(entries[0].renders, 1);
    EXPECT_EQ(entries[0].renderSeconds, 5);
    EXPECT_EQ(entries[1].renders, 1);
    EXPECT_EQ(entries[1].renderSeconds, 3);
    EXPECT_EQ(entries[1].activeSeconds, 1);

    // A render in progress is forgotten by resetSampling, not counted.
    l.record(sample(20, "P", false, 0, true));
    l.resetSampling();
    // Without the reset, this sample would have ended P's render and counted it.
    l.record(sample(40, std::nullopt));
    const auto after = l.drain();
    ASSERT_EQ(after.size(), 1u);
    // The previous sample was at 9, so the one at 20 added 11 seconds; draining does not restart
    // the sampling.
    EXPECT_EQ(after[0].renderSeconds, 11);
    EXPECT_EQ(after[0].renders, 0);
}

TEST(ResolveActivityLedgerTest, DrainOrderAndRestore)
{
    auto l = ledger();
    l.record(sample(0, "B"));
    l.record(sample(2.5, "B"));           // 3 seconds
    l.record(sample(86400, "A"));         // next day, capped 30
    l.record(sample(86402, "C", false));  // nothing
    const auto first = l.drain();
    ASSERT_EQ(first.size(), 2u);
    // B comes first because its day is earlier, although A sorts before it by name.
    EXPECT_EQ(first[0].projectId, "B");
    EXPECT_EQ(first[0].activeSeconds, 3);
    EXPECT_EQ(first[1].day, "2025-03-08");

    l.restore(first);
    // Ten seconds after C's sample at 86402, which moved the sampling time on without adding to
    // any entry: 30 restored + 10 = 40.
    l.record(sample(86412, "A"));
    const auto sums = l.drain();
    ASSERT_EQ(sums.size(), 2u);
    EXPECT_EQ(sums[1].activeSeconds, 40);
    EXPECT_EQ(sums[1].hourSeconds.at("10"), 40);

    Entry empty("X", "2025-01-01");
    EXPECT_TRUE(empty.isEmpty());
    // An empty entry is stored, so hasPending() is true, but drain() filters it out.
    l.restore({empty});
    EXPECT_TRUE(l.hasPending());
    EXPECT_TRUE(l.drain().empty());
}

// Settings and restored totals come from outside: no value of them may make a count
// undefined.
TEST(ResolveActivityLedgerTest, ExtremeGapsAndTotalsStayDefined)
{
    struct GapCase {
        double maxSampleGap;
        int64_t activeSeconds; // after two samples 10 s apart
    };
    // Gaps of zero or less add nothing, NaN and huge ones leave the 10 seconds whole, and 4 cuts
    // them to 4.
    const GapCase gaps[] = {
        {-INFINITY, 0}, {-5, 0}, {0, 0}, {NAN, 10}, {INFINITY, 10}, {1e300, 10}, {4, 4},
    };
    for (const GapCase& c : gaps) {
        ResolveActivityLedger l(c.maxSampleGap, 60, Calendar::inTimeZone("UTC"));
        l.record(sample(0, "P"));
        l.record(sample(10, "P"));
        const auto entries = l.drain();
        // When no seconds are added no entry exists, which stands for 0 here.
        EXPECT_EQ(entries.empty() ? 0 : entries[0].activeSeconds, c.activeSeconds) << c.maxSampleGap;
    }

    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    Entry full("P", "2025-03-07");
    full.activeSeconds = top;
    full.renderSeconds = top;
    full.renders = top;
    full.pageSeconds["edit"] = top;
    full.hourSeconds["10"] = top;
    auto l = ledger();
    l.restore({full});
    // The first restore inserts the entry; this one merges into it, so each count is added to
    // itself at the top of the range.
    l.restore({full});
    l.record(sample(0, "P", true, 0, true, "Edit"));
    // Adds 10 seconds to the active, render, "edit" and hour "10" totals, all already full. The
    // render has not ended, so renders is not touched.
    l.record(sample(10, "P", true, 0, true, "Edit"));
    const auto entries = l.drain();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], full); // every count held at the top of the range
}

} // namespace
