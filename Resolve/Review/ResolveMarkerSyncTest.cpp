/*
 * Checks marker building and its formatting helpers on small payloads whose expected frames can be
 * worked out by hand. The helpers build records with only the fields a case needs, and most cases
 * then run them through buildMarkersFromPayload. Rates of 24 or 1 keep the products exact, so the
 * results show the rounding, ordering and clamping rules rather than floating-point noise.
 */
#include "Resolve/Review/ResolveMarkerSync.h"

#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace {

using namespace ResolveMarkerSync;

ResolveMarkerComment comment(std::string id, std::optional<double> start, std::optional<double> end = std::nullopt)
{
    ResolveMarkerComment c;
    c.id = std::move(id);
    c.start_time = start;
    c.end_time = end;
    return c;
}

// Without a type the section counts as used, not stricken.
ResolveMarkedSection section(std::string id, std::optional<double> start, std::optional<double> end,
                             std::optional<std::string> type = std::nullopt)
{
    return {std::move(id), std::move(type), start, end, std::nullopt};
}

std::vector<int64_t> frames(const std::vector<ResolveTimelineMarker>& markers)
{
    std::vector<int64_t> result;
    for (const auto& marker : markers) result.push_back(marker.frame);
    return result;
}

TEST(ResolveMarkerSyncTest, FrameRatesAndTimes)
{
    // The payload's 25 gives 2 × 25 = 50, and the argument 30 overrides it with 60. With neither,
    // 2 × 23.976 = 47.952 rounds to 48.
    ResolveMarkersPayload payload({comment("c", 2.0)}, {}, 25);
    EXPECT_EQ(buildMarkersFromPayload(payload).front().frame, 50);
    EXPECT_EQ(buildMarkersFromPayload(payload, 30).front().frame, 60);
    payload.frame_rate.reset();
    EXPECT_EQ(buildMarkersFromPayload(payload).front().frame, 48);

    // 0.0625 × 24 is exactly 1.5, so this pins the rounding of halves, as -2.5 does on the
    // negative side.
    EXPECT_EQ(secondsToFrame(0.0625, 24), 2);
    EXPECT_EQ(secondsToFrame(-2.5, 1), -3);
    EXPECT_EQ(secondsToFrame(1e20, 24), std::nullopt);

    auto timestampOnly = comment("t", std::nullopt);
    timestampOnly.timestamp = 3.0;
    // If timestamp won over start_time, this comment would land on frame 216 instead of sharing 72
    // and moving to 73.
    auto both = comment("b", 3.0);
    both.timestamp = 9.0;
    const auto markers = buildMarkersFromPayload(
        ResolveMarkersPayload({timestampOnly, comment("none", std::nullopt), both, comment("inf", INFINITY), comment("huge", 1e20)}, {}, 24));
    ASSERT_EQ(markers.size(), 2u);
    EXPECT_EQ(frames(markers), (std::vector<int64_t>{72, 73}));

    // The first end precedes its start and gives the minimum of 1; the second spans 492 - 480 = 12
    // frames.
    const auto durations = buildMarkersFromPayload(ResolveMarkersPayload({comment("a", 10.0, 9.0), comment("b", 20.0, 20.5)}, {}, 24));
    EXPECT_EQ(durations[0].duration, 1);
    EXPECT_EQ(durations[1].frame, 480);
    EXPECT_EQ(durations[1].duration, 12);
    EXPECT_EQ(buildMarkersFromPayload(ResolveMarkersPayload({comment("neg", -1.0)}, {}, 24)).front().frame, 0);
}

TEST(ResolveMarkerSyncTest, OrderAndUniqueFrames)
{
    // The third comment's own frame is 25, but the second was moved there from 24, so it moves on
    // to 26.
    const auto same = buildMarkersFromPayload(ResolveMarkersPayload({comment("1", 1.0), comment("2", 1.0), comment("3", 25.0 / 24)}, {}, 24));
    EXPECT_EQ(frames(same), (std::vector<int64_t>{24, 25, 26}));
    EXPECT_EQ(same[1].customData, "stavra:comment:2");

    // The used section is listed first, yet the stricken one must precede it at the shared frame
    // 120. Its 48 frames are 2 s at 24 fps, unaffected by the move to 121.
    const auto mixed = buildMarkersFromPayload(ResolveMarkersPayload(
        {comment("c", 5.0)}, {section("used", 5.0, 6.0), section("gone", 5.0, 7.0, "stricken")}, 24));
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(frames(mixed), (std::vector<int64_t>{120, 121, 122}));
    EXPECT_EQ(mixed[0].color, "Purple");
    EXPECT_EQ(mixed[1].color, "Blue");
    EXPECT_EQ(mixed[1].name, "Stricken");
    EXPECT_EQ(mixed[1].duration, 48);
    EXPECT_EQ(mixed[2].name, "Used");
    EXPECT_EQ(mixed[2].note, "USE");
    EXPECT_EQ(mixed[2].customData, "stavra:section:used");
}

TEST(ResolveMarkerSyncTest, Sections)
{
    EXPECT_EQ(normalizeMarkerSeconds(-150000), -150);
    EXPECT_EQ(normalizeMarkerSeconds(100000), 100000);
    EXPECT_TRUE(std::isnan(normalizeMarkerSeconds(std::nullopt)));
    EXPECT_TRUE(std::isnan(normalizeMarkerSeconds(INFINITY)));

    // At 1 fps frames equal seconds. In "mixed" only the end exceeds the limit and becomes
    // 100.001, which lies before the start, so the duration is 1. "open" has no end and is left
    // out. "capital" shows that the type is compared with case: it comes out as used.
    const auto markers = buildMarkersFromPayload(ResolveMarkersPayload(
        {}, {section("ms", 120000, 125000), section("mixed", 99999, 100001), section("neg", -2.0, 3.0),
             section("open", 1.0, std::nullopt), section("capital", 200000, 201000, "Stricken")}, 1));
    ASSERT_EQ(markers.size(), 4u);
    EXPECT_EQ(markers[0].frame, 0); // neg
    EXPECT_EQ(markers[0].duration, 3);
    EXPECT_EQ(markers[1].frame, 120);
    EXPECT_EQ(markers[1].duration, 5);
    EXPECT_EQ(markers[2].frame, 200);
    EXPECT_EQ(markers[2].color, "Green");
    EXPECT_EQ(markers[3].frame, 99999);
    EXPECT_EQ(markers[3].duration, 1);

    ResolveMarkedSection noted = section("s", 1.0, 2.0, "stricken");
    noted.section_text = " cut | this\nbit ";
    // Removing the bar leaves the spaces on both sides of it, hence the two spaces after "cut".
    EXPECT_EQ(buildMarkersFromPayload(ResolveMarkersPayload({}, {noted}, 24)).front().note, "TAKE OUT: cut  this bit");
}

TEST(ResolveMarkerSyncTest, NamesAndNotes)
{
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    // localtime_r need not reread TZ by itself, so tzset must follow the change for the dates
    // below to come out in UTC.
    tzset();
    ResolveMarkerComment c = comment("c1", 1.0);
    EXPECT_EQ(formatCommentAuthor(c), "Comment");
    c.client_name = "   ";
    c.author_name = " Ann ";
    EXPECT_EQ(formatCommentAuthor(c), "Ann");
    // In the last name the bar vanishes and the vertical tab supplies the single space.
    for (const char* broken : {"Ann\nSmith", "Ann\r\nSmith", "Ann\u2029Smith", "Ann|\vSmith"}) {
        c.author_name = broken;
        EXPECT_EQ(formatCommentAuthor(c), "Ann Smith") << broken;
    }
    c.client_name = "Client";
    EXPECT_EQ(formatCommentAuthor(c), "Client");

    c.content = "Fix|this\nnow";
    c.attachment_name = "shot.mov";
    c.created_at = "2025-03-07T15:04:05.250Z";
    EXPECT_EQ(formatCommentMarkerNote(c), "@Client , Mar 7 3:04 PM\nFixthis now\nAttachment: shot.mov");
    // Hour 0 must read as 12 AM, and the minute keeps its leading zero.
    c.created_at = "2025-03-07T00:09:05Z";
    EXPECT_EQ(formatCommentMarkerNote(c), "@Client , Mar 7 12:09 AM\nFixthis now\nAttachment: shot.mov");
    // An unreadable date drops the date part only, not the whole line.
    c.created_at = "yesterday";
    EXPECT_EQ(formatCommentMarkerNote(c), "@Client\nFixthis now\nAttachment: shot.mov");
    c.content.reset();
    c.attachment_name.reset();
    EXPECT_EQ(formatCommentMarkerNote(c), "@Client");

    // Every kind of line break becomes a space; a body that begins like an author line
    // is marked so that it reads back as text.
    c.content = "a\rb\r\nc\u2028d\u2029e\u0085f\vg\fh";
    EXPECT_EQ(formatCommentMarkerNote(c), "@Client\na b c d e f g h");
    c.content = "@Sam please check";
    EXPECT_EQ(formatCommentMarkerNote(c), "@Client\n\u200B@Sam please check");
    // A completed comment takes the color of used sections.
    c.completed = true;
    EXPECT_EQ(buildMarkersFromPayload(ResolveMarkersPayload({c}, {}, 24)).front().color, "Green");
}

} // namespace
