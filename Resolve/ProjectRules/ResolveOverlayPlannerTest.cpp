/*
 * Checks the planner in two parts: a table of clip lists with the exact plan each must give, and a
 * search through real files and links in a temporary folder. The table test compares every part of
 * the returned plan. The path test mixes entries that must be passed over with two that are good,
 * so both the rejection and the order of the search show.
 */
#include "Resolve/ProjectRules/ResolveOverlayPlanner.h"

#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <unistd.h>

namespace {

using namespace ResolveOverlayPlanner;

struct Case {
    const char* name;
    // Values in a row go by position: path, type, then record, in and out point in seconds.
    std::vector<Clip> clips;
    double fps;
    int64_t timelineStartFrame;
    // Also by position: for each planned clip the record frame, first and last source frame,
    // track, media type and path; then the skipped clips, video tracks and audio tracks. The
    // numbers are all int64_t, so swapping two such fields in Planned or Plan would change the
    // rows' meaning without a compile error.
    Plan expected;
};

TEST(ResolveOverlayPlannerTest, PlansClipsOntoTracks)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // At 25 fps a clip of 2 seconds is 50 frames, so its last frame is 49 and its track is free at
    // 50: a clip starting at 25 needs track 2, one starting at 50 reuses track 1. A still's
    // minimum is one second rounded to frames: 23.976 gives 24, so it ends at 23; 0.4 gives 0,
    // which is raised to one frame. For halves, 0.02 × 25 = 0.5 becomes 1, while -0.02 gives -1,
    // then 0.
    const Case cases[] = {
        {"overlapping video clips take a second track",
         {{"a.mov", "video", 0, 0, 2}, {"b.mov", "video", 1, 0, 2}},
         25, 0,
         {{{0, 0, 49, 1, 1, "a.mov"}, {25, 0, 49, 2, 1, "b.mov"}}, 0, 2, 0}},
        {"a clip starting on the previous clip's end reuses the track",
         {{"a.mov", "video", 0, 0, 2}, {"b.mov", "video", 2, 0, 1}},
         25, 0,
         {{{0, 0, 49, 1, 1, "a.mov"}, {50, 0, 24, 1, 1, "b.mov"}}, 0, 1, 0}},
        {"sound and picture have separate tracks",
         {{"a.wav", "audio", 0, 0, 1}, {"a.mov", "video", 0, 0, 1}},
         25, 0,
         {{{0, 0, 24, 1, 2, "a.wav"}, {0, 0, 24, 1, 1, "a.mov"}}, 0, 1, 1}},
        {"a still lasts one second's worth of frames",
         {{"a.png", "image", 0, 0, 0}},
         23.976, 0,
         {{{0, 0, 23, 1, 1, "a.png"}}, 0, 1, 0}},
        {"a still at a rate that rounds to 0 lasts one frame",
         {{"a.png", "image", 0, 0, 0}},
         0.4, 0,
         {{{0, 0, 0, 1, 1, "a.png"}}, 0, 1, 0}},
        {"an image keeps its length when longer than a second",
         {{"a.png", "image", 0, 1, 3}},
         25, 0,
         {{{0, 25, 74, 1, 1, "a.png"}}, 0, 1, 0}},
        {"halves round away from zero; negative positions become 0",
         {{"a.mov", "video", 0.02, 0, 1}, {"b.mov", "video", -0.02, -1, 1}},
         25, 0,
         {{{0, 0, 24, 1, 1, "b.mov"}, {1, 0, 24, 2, 1, "a.mov"}}, 0, 2, 0}},
        {"an out point before the in point gives one frame",
         {{"a.mov", "video", 0, 2, 1}},
         25, 0,
         {{{0, 50, 50, 1, 1, "a.mov"}}, 0, 1, 0}},
        {"clips come back in time order, equal times in input order",
         {{"c.mov", "video", 4, 0, 1}, {"a.mov", "video", 0, 0, 1}, {"b.mov", "title", 0, 0, 1}},
         25, 0,
         {{{0, 0, 24, 1, 1, "a.mov"}, {0, 0, 24, 2, 1, "b.mov"}, {100, 0, 24, 1, 1, "c.mov"}}, 0, 2, 0}},
        {"a clip without a path is skipped and takes no track",
         {{"", "video", 0, 0, 5}, {"a.mov", "video", 1, 0, 1}},
         25, 0,
         {{{25, 0, 24, 1, 1, "a.mov"}}, 1, 1, 0}},
        {"the record frame adds the timeline start; tracks compare offsets",
         {{"a.mov", "video", 0, 0, 1}, {"b.mov", "video", 1, 0, 1}},
         25, 1000,
         {{{1000, 0, 24, 1, 1, "a.mov"}, {1025, 0, 24, 1, 1, "b.mov"}}, 0, 1, 0}},
        {"times that give no frame number are skipped",
         {{"a.mov", "video", nan, 0, 1}, {"b.mov", "video", 0, 0, 1e300}, {"c.mov", "audio", 0, 0, 1}},
         25, 0,
         {{{0, 0, 24, 1, 2, "c.mov"}}, 2, 0, 1}},
        {"huge frame numbers saturate rather than wrap",
         {{"a.mov", "video", 1e17, 0, 1}},
         25, std::numeric_limits<int64_t>::max() - 10,
         {{{std::numeric_limits<int64_t>::max(), 0, 24, 1, 1, "a.mov"}}, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        const Plan result = plan(c.clips, c.fps, c.timelineStartFrame);
        // Compared part by part, so a failure tells which one differs as well as the row.
        EXPECT_EQ(result.planned, c.expected.planned) << c.name;
        EXPECT_EQ(result.skipped, c.expected.skipped) << c.name;
        EXPECT_EQ(result.videoTracks, c.expected.videoTracks) << c.name;
        EXPECT_EQ(result.audioTracks, c.expected.audioTracks) << c.name;
    }
}

void writeFile(const std::string& path, const std::string& bytes)
{
    // The stream is a temporary, closed at the end of the statement, so the content is in place
    // before a path is looked up.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ResolveOverlayPlannerTest, ExistingLocalPathNeedsContent)
{
    TemporaryDirectory folder;
    writeFile(folder / "empty", "");
    writeFile(folder / "one", "x");
    // A link that could not be made would be passed over like a bad candidate and hide the
    // mistake, hence the hard asserts.
    ASSERT_EQ(symlink((folder / "empty").c_str(), (folder / "link-to-empty").c_str()), 0);
    ASSERT_EQ(symlink((folder / "one").c_str(), (folder / "link-to-one").c_str()), 0);
    ASSERT_EQ(symlink((folder / "gone").c_str(), (folder / "dangling").c_str()), 0);
    ASSERT_EQ(symlink(folder.path().c_str(), (folder / "link-to-folder").c_str()), 0);

    const std::optional<std::string> none;
    // The candidates before the last are passed over for different reasons: absent, empty text, a
    // folder, a file of size 0.
    EXPECT_EQ(resolveExistingLocalPath({none, "", folder.path(), folder / "empty", folder / "one"}), folder / "one");
    // The link's own path comes back, not its target's, and it wins over the equally good file
    // after it.
    EXPECT_EQ(resolveExistingLocalPath({folder / "link-to-empty", folder / "dangling", folder / "link-to-folder",
                                        folder / "link-to-one", folder / "one"}),
              folder / "link-to-one");
    EXPECT_EQ(resolveExistingLocalPath({none, "", folder.path(), folder / "empty", folder / "link-to-empty",
                                        folder / "dangling", folder / "missing"}),
              std::nullopt);
    EXPECT_EQ(resolveExistingLocalPath({}), std::nullopt);
}

} // namespace
