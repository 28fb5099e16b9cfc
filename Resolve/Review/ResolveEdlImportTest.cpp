/*
 * Checks the EDL import from three sides: timecode reading, comments placed under hand-written
 * events, and notes built by ResolveMarkerSync that are wrapped in EDL lines and parsed again. The
 * last one ties the two modules together, since the import has to undo what the marker side does
 * to a note.
 */
#include "Resolve/Review/ResolveEdlImport.h"
#include "Resolve/Review/ResolveMarkerSync.h"

#include <gtest/gtest.h>

namespace {

using namespace ResolveEdlImport;

// Record-in is 01:00:10:00, so the expected time is 10 seconds after a start of 01:00:00:00, or
// 3610 seconds when no start is usable.
const std::string event10 = "001  001      V     C        01:00:10:00 01:00:10:01 01:00:10:00 01:00:10:01";

TEST(ResolveEdlImportTest, Timecodes)
{
    EXPECT_TRUE(isValidTimecode("01:02:03:04"));
    EXPECT_TRUE(isValidTimecode("01:02:03;04"));
    EXPECT_FALSE(isValidTimecode("1:02:03:04"));
    // The leading space fails here but is accepted by timecodeToSeconds below, which trims first.
    EXPECT_FALSE(isValidTimecode(" 01:02:03:04"));
    EXPECT_EQ(timecodeToSeconds(" 01:02:03:04", 24), 3723 + 4.0 / 24);
    // Out-of-range fields are still added up by their weights rather than rejected.
    EXPECT_EQ(timecodeToSeconds("99:99:99:99", 25), 99 + (99 * 3600 + 99 * 60) + 99.0 / 25);
    EXPECT_EQ(timecodeToSeconds("", 24), std::nullopt);
    EXPECT_EQ(timecodeToSeconds("01:02:03", 24), std::nullopt);
}

TEST(ResolveEdlImportTest, CommentsUnderEvents)
{
    // The comment before the first event is dropped without being counted. Bob's block ends at
    // event 002 with no text, which makes the single skipped one.
    const std::string text = "TITLE: Spot\nFCM: NON-DROP FRAME\n"
                             "@Early, before any event\n"
                             + event10 + "\n@Ann , Mar 7 3:04 PM\nFix the grade |C:ResolveColorPurple |M:Ann |D:1\n"
                             "  and the sky  \r\n\r\n|C:\n@Bob\n"
                             "002  001      V     C        00:59:00:00 00:59:00:01 00:59:00:00 00:59:00:01\n"
                             "@Cy\n|C:after mark|C:more\n"
                             // not an event line (two-letter reel): text of the open comment
                             "003  AB      V     C        01:00:20:00 01:00:20:01 01:00:20:00 01:00:20:01\n"
                             "@Dee\nstill the earlier event\n"
                             "004  001      V     C        01:00:00;12 01:00:00;13 01:00:00;12 01:00:00;13\n@Eve\nsemi\n";
    const Result result = parseEdlComments(text, "01:00:00:00", 24);
    // Event 002 lies a minute before the start, so Cy and Dee are both clamped to 0. Eve's ";12"
    // is 12 frames, or 0.5 seconds at 24 fps.
    const Result expected{{{"Fix the grade and the sky", 10.0}, {"after mark 003  AB      V     C        01:00:20:00 01:00:20:01 01:00:20:00 01:00:20:01", 0.0}, {"still the earlier event", 0.0},
                           {"semi", 0.5}},
                          1};
    EXPECT_EQ(result.skipped, expected.skipped);
    ASSERT_EQ(result.comments.size(), expected.comments.size());
    for (size_t i = 0; i < expected.comments.size(); ++i) {
        EXPECT_EQ(result.comments[i].content, expected.comments[i].content);
        EXPECT_DOUBLE_EQ(result.comments[i].startTime, expected.comments[i].startTime);
    }
    // Without a usable start timecode the record-in is the time itself.
    EXPECT_EQ(parseEdlComments(event10 + "\n@A\nx", "", 24).comments.front().startTime, 3610.0);
    // A block without text is counted whether another "@" line or the end of the input closes it.
    EXPECT_EQ(parseEdlComments(event10 + "\n@A\n@B", "01:00:00:00", 24).skipped, 2);
    EXPECT_EQ(parseEdlComments(event10 + "\n@A\n" + event10, "01:00:00:00", 24).skipped, 1);
    // The semicolon brings no drop-frame correction: 12 frames at 23.976 fps are simply 12 /
    // 23.976 seconds.
    EXPECT_NEAR(parseEdlComments("004  001 V C 01:00:00;12 01:00:00;13 01:00:00;12 01:00:00;13\n@E\nx", "01:00:00:00", 23.976)
                    .comments.front().startTime, 12 / 23.976, 1e-12);
}

// Markers made from comments, written the way Resolve exports a marker EDL (the note's
// lines under each event, the marker fields after the last), read back intact.
TEST(ResolveEdlImportTest, MarkerNotesRoundTrip)
{
    struct Case {
        std::string author;
        std::string content;
        std::string expected;
    };
    // Expected text differs from the content only where the content has line breaks, which come
    // back as single spaces. The second case begins with a zero-width space of its own, which has
    // to survive as well.
    const Case cases[] = {
        {"Ann", "@Sam please check the sky", "@Sam please check the sky"},
        {"Ann", "\u200B@already marked", "\u200B@already marked"},
        {"Ann", "line one\rline two\r\nthree\u2028four\u2029five\u0085six", "line one line two three four five six"},
        {"Ann", "plain text", "plain text"},
        {"Ann", "TITLE: not a title", "TITLE: not a title"},
        // A line break in the author's name must not split the note's "@" line.
        {"Ann\nSmith", "the note", "the note"},
        {"Ann\r\nSmith", "second note", "second note"},
        {"Ann\u2028Smith", "third note", "third note"},
    };
    std::vector<ResolveMarkerComment> comments;
    double time = 1;
    for (const Case& c : cases) {
        ResolveMarkerComment comment;
        comment.id = "c" + std::to_string(comments.size());
        comment.content = c.content;
        comment.author_name = c.author;
        comment.created_at = "2025-03-07T15:04:05Z";
        // Starts run 1, 2, 3 and so on in whole seconds, so each comment gets its own event and
        // index i is expected at i + 1 seconds.
        comment.start_time = time++;
        comments.push_back(comment);
    }
    const auto markers = ResolveMarkerSync::buildMarkersFromPayload(ResolveMarkersPayload(comments, {}, 25), 25);
    std::string edl = "TITLE: Spot\nFCM: NON-DROP FRAME\n\n";
    int event = 1;
    for (const auto& marker : markers) {
        char timecode[32];
        // Whole-second starts make the division exact and the frame field zero: frame 25 becomes
        // 01:00:01:00, one second after the start used for parsing.
        std::snprintf(timecode, sizeof timecode, "01:00:%02lld:00", static_cast<long long>(marker.frame / 25));
        char line[256];
        // The event number is padded to three digits because the import does not recognise an
        // event line otherwise.
        std::snprintf(line, sizeof line, "%03d  001      V     C        %s %s %s %s\r\n", event++, timecode, timecode,
                      timecode, timecode);
        // The marker fields share the note's last line, so the parser has to cut them off to get
        // the content back.
        edl += line + marker.note + " |C:ResolveColor" + marker.color + " |M:" + marker.name + " |D:1\r\n\r\n";
    }
    const Result result = parseEdlComments(edl, "01:00:00:00", 25);
    // A count mismatch stops the test here, before the loop below indexes the results.
    ASSERT_EQ(result.comments.size(), std::size(cases));
    EXPECT_EQ(result.skipped, 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(result.comments[i].content, cases[i].expected) << cases[i].author;
        EXPECT_EQ(result.comments[i].startTime, static_cast<double>(i + 1));
    }
}

} // namespace
