/*
 * Checks the timeline edits in two ways: by small timelines with results worked out by hand, and
 * by a long run of random edits compared with a second, plainer set of rules. Clips come from
 * `clip`, `transition` and `linked`, and most results are reduced to `Span` values so that a
 * failure prints readably. Refusals go through `expectRefused`, which compares the exact message.
 * The key counter is shared by the whole process, so tests read it with `nextKey` and compare
 * differences, not fixed key numbers; each such reading uses up a key itself.
 */
#include "Resolve/TimelineEditor/ResolveEditOperations.h"

#include "Resolve/TimelineEditor/EditTestClips.h"
#include "Resolve/TimelineEditor/ResolveEditError.h"
#include "Resolve/TimelineEditor/ResolveTimelineEdit.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <random>
#include <set>

namespace {

using namespace ResolveTimelineEdit;

// Spelled out again, not taken from the code under test, so that a changed wording fails here. The
// random test also uses them as the full set of messages an edit may give.
const std::string nothingToCut = "Move the playhead over a clip to cut it.";
const std::string nothingSelected = "Select a clip first.";
const std::string deleteRunsOver = "Can\u2019t ripple: another track has a clip across that range. Lift it instead (\u232B).";
const std::string noClipUnderPlayhead = "Put the playhead over a clip.";
const std::string playheadNotInside = "The playhead must be inside the clip.";
const std::string trimRunsOver = "Can\u2019t ripple: another track has a clip across that range.";

// The ends of the frame range, passed below as clip positions, drag offsets, snap distances and
// playheads.
constexpr int64_t top = std::numeric_limits<int64_t>::max();
constexpr int64_t bottom = std::numeric_limits<int64_t>::min();

// Takes the clip by value, so it can be wrapped around a `clip` call inside a list.
ResolveEditClip linked(ResolveEditClip made, const char* link)
{
    made.link = link;
    return made;
}

// Where a clip lies, which is what most edits change.
struct Span {
    std::string key;
    std::string trackId;
    int64_t start;
    int64_t duration;
    bool operator==(const Span&) const = default;
    // GoogleTest prints a failed comparison through this operator: a clip "c" on V1 from 40
    // lasting 120 shows as c@V1[40+120].
    friend std::ostream& operator<<(std::ostream& out, const Span& span)
    {
        return out << span.key << "@" << span.trackId << "[" << span.start << "+" << span.duration << "]";
    }
};

// Keeps the list's order, so comparing spans checks the order too. Source position, link and
// enabled state are left out and need checks of their own.
std::vector<Span> spans(const std::vector<ResolveEditClip>& clips)
{
    std::vector<Span> result;
    for (const auto& made : clips) result.push_back({made.key, made.trackId, made.start, made.duration});
    return result;
}

// Runs an edit that must be refused and checks its message; the input is const, so a
// refused edit cannot have changed it.
template <typename Edit>
void expectRefused(Edit edit, const std::string& message, const std::string& what)
{
    try {
        edit();
        // Reached when the edit returned normally. It records a failure without ending the test,
        // so the remaining cases of a table still run.
        ADD_FAILURE() << what << ": not refused";
    } catch (const ResolveEditError& error) {
        EXPECT_EQ(error.message(), message) << what;
        // Two errors count as equal when their messages are, which this checks along the way.
        EXPECT_EQ(error, ResolveEditError(message));
    }
}

TEST(ResolveEditOperations, BladeCutsAClipInTwo)
{
    // Source limits and the disabled state are set to values other than the defaults, so that the
    // comparisons below show both halves keeping them.
    auto cutMe = clip("c", "V1", 40, 120, 10);
    cutMe.minIn = 5;
    cutMe.maxOut = 300;
    cutMe.enabled = false;
    const std::vector<ResolveEditClip> clips = {clip("before", "V1", 0, 40), cutMe, clip("after", "V1", 160, 10)};

    const auto result = blade(clips, 100);
    EXPECT_EQ(result.playhead, std::nullopt);
    ASSERT_EQ(result.clips.size(), 4u);
    // The neighbours touch the cut clip at 40 and 160 and are compared whole: a cut moves nothing.
    EXPECT_EQ(result.clips[0], clips[0]);
    EXPECT_EQ(result.clips[3], clips[2]);

    auto left = cutMe;
    left.duration = 60;
    EXPECT_EQ(result.clips[1], left);

    auto right = cutMe;
    // The new key cannot be known beforehand, so it is taken from the result; the check after the
    // comparison makes sure it is not the old one.
    right.key = result.clips[2].key;
    right.start = 100;
    right.duration = 60;
    // The cut falls 60 frames into the clip, so source 10 becomes 70.
    right.sourceIn = 70;
    EXPECT_EQ(result.clips[2], right);
    EXPECT_NE(right.key, "c");

    // A clip without a source position gets none on its right half either.
    const auto noSource = blade({clip("n", "V1", 0, 10, std::nullopt)}, 4).clips;
    EXPECT_EQ(noSource[1].sourceIn, std::nullopt);
    EXPECT_EQ(spans(noSource), (std::vector<Span>{{"n", "V1", 0, 4}, {noSource[1].key, "V1", 4, 6}}));
}

TEST(ResolveEditOperations, BladeRefusesWhenNothingIsStrictlyUnderThePlayhead)
{
    // The clip covers 40 to 159 and the transition 200 to 219, so each case below misses for a
    // different reason.
    const std::vector<ResolveEditClip> clips = {clip("c", "V1", 40, 120), transition("t", "V2", 200, 20)};
    struct Case {
        const char* what;
        int64_t frame;
        std::optional<ClipKeys> only;
    };
    // At 40 the left half would be empty, and 160 is already one past the last frame. An empty
    // `only` allows nothing, unlike an absent one, and one that names other clips leaves the clip
    // under the playhead alone. Frame 210 is inside the transition, which is not cut.
    const Case cases[] = {
        {"first frame", 40, std::nullopt},
        {"end", 160, std::nullopt},
        {"empty only", 100, ClipKeys{}},
        {"only another clip", 100, ClipKeys{"t", "gone"}},
        {"transition only", 210, std::nullopt},
        {"past everything", 500, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto before = keyNumber(nextKey());
        expectRefused([&] { blade(clips, c.frame, c.only); }, nothingToCut, c.what);
        // The two readings take a key each, so they differ by exactly 1 when the refused cut has
        // drawn nothing between them.
        EXPECT_EQ(keyNumber(nextKey()), before + 1) << c.what << ": a refused cut drew keys";
    }
    expectRefused([&] { blade({}, 0); }, nothingToCut, "empty list");
}

TEST(ResolveEditOperations, BladeGivesTheRightHalvesOfALinkedGroupOneNewLink)
{
    // Unlinked and differently linked clips stand between the members of the group, so the new
    // link has to be remembered along the list and not just passed to a neighbour.
    const std::vector<ResolveEditClip> clips = {
        linked(clip("v", "V1", 0, 100), "M|0|100"), linked(clip("a", "A1", 0, 100), "M|0|100"),
        clip("x", "V2", 0, 100), linked(clip("w", "V2", 200, 50), "N|200|50"),
        linked(clip("b", "A2", 0, 100), "M|0|100")};

    // The key read here is used up. The cut then draws the group's link first (+1), and the right
    // halves follow in list order: v (+2), a (+3), x (+4), b (+5).
    const int64_t last = keyNumber(nextKey());
    const auto result = blade(clips, 30).clips;
    // Four of the five clips lie under frame 30, which gives 5 + 4 clips.
    ASSERT_EQ(result.size(), 9u);
    const std::string newLink = "M|0|100#c" + std::to_string(last + 1);
    struct Expected {
        std::string key;
        int64_t start;
        std::optional<std::string> link;
    };
    const Expected expected[] = {
        {"v", 0, "M|0|100"},
        {"c" + std::to_string(last + 2), 30, newLink},
        {"a", 0, "M|0|100"},
        {"c" + std::to_string(last + 3), 30, newLink},
        {"x", 0, std::nullopt},
        {"c" + std::to_string(last + 4), 30, std::nullopt},
        {"w", 200, "N|200|50"}, // not under the playhead
        {"b", 0, "M|0|100"},
        {"c" + std::to_string(last + 5), 30, newLink},
    };
    for (size_t i = 0; i < result.size(); ++i) {
        EXPECT_EQ(result[i].key, expected[i].key) << i;
        EXPECT_EQ(result[i].start, expected[i].start) << i;
        EXPECT_EQ(result[i].link, expected[i].link) << i;
    }
    // The right halves, at places 1, 3 and 8, form a group of their own, while the left halves
    // stay linked under the old link.
    EXPECT_EQ(groupKeys(result, result[1].key), (std::vector<std::string>{result[1].key, result[3].key, result[8].key}));
    EXPECT_EQ(groupKeys(result, "v"), (std::vector<std::string>{"v", "a", "b"}));

    // `only` cuts just the clips it names, splitting a group unevenly.
    const auto onlyAudio = blade(clips, 30, ClipKeys{"a"}).clips;
    // One cut adds one clip: v stays whole at place 0, and a's halves take places 1 and 2.
    EXPECT_EQ(onlyAudio.size(), 6u);
    EXPECT_EQ(onlyAudio[0], clips[0]);
    EXPECT_EQ(onlyAudio[1].duration, 30);
    EXPECT_EQ(onlyAudio[2].start, 30);
}

TEST(ResolveEditOperations, LiftLeavesTheGap)
{
    const std::vector<ResolveEditClip> clips = {clip("a", "V1", 0, 10), clip("b", "V1", 10, 10),
                                                clip("c", "A1", 0, 30)};
    struct Case {
        ClipKeys keys;
        std::vector<std::string> left;
    };
    // The second case takes clips from two tracks at once; the last two match nothing and return
    // the whole list, since lifting has no refusal.
    const Case cases[] = {
        {{"b"}, {"a", "c"}},
        {{"a", "c"}, {"b"}},
        {{"nothing"}, {"a", "b", "c"}},
        {{}, {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        const auto result = lift(clips, c.keys);
        EXPECT_EQ(result.playhead, std::nullopt);
        std::vector<std::string> keys;
        for (const auto& kept : result.clips) {
            keys.push_back(kept.key);
            // Each kept clip is compared whole with its original, so b must still start at 10
            // after a is gone. The inner `c` is a clip and hides the case of the same name.
            EXPECT_EQ(kept, *std::find_if(clips.begin(), clips.end(), [&](auto& c) { return c.key == kept.key; }));
        }
        EXPECT_EQ(keys, c.left);
    }
}

TEST(ResolveEditOperations, RippleDeleteClosesTheRangeOnEveryTrack)
{
    struct Case {
        const char* what;
        std::vector<ResolveEditClip> clips;
        ClipKeys keys;
        std::vector<Span> result;
        int64_t playhead;
    };
    // The first case removes 100 to 150, so y moves from 160 to 110 while z, starting inside the
    // range, stays. The second spans 10 to 60: n and o move left by 50, but m and s start before
    // 60 and stay, s by a single frame. In the third the unknown key is ignored, u starts exactly
    // at the end and moves to 0, and w at 19 stays.
    const Case cases[] = {
        {"a clip of another track crossing the range stays",
         {clip("x", "V1", 100, 50), clip("y", "V1", 160, 40), clip("z", "A1", 120, 180)},
         {"x"},
         {{"y", "V1", 110, 40}, {"z", "A1", 120, 180}},
         100},
        {"two clips close the whole range between them",
         {clip("p", "V1", 10, 10), clip("m", "V1", 25, 5), clip("q", "V1", 50, 10), clip("n", "V1", 60, 10),
          clip("o", "A1", 130, 10), clip("s", "A1", 59, 2)},
         {"p", "q"},
         {{"m", "V1", 25, 5}, {"n", "V1", 10, 10}, {"o", "A1", 80, 10}, {"s", "A1", 59, 2}},
         10},
        {"a transition counts, a clip starting exactly at the end moves",
         {transition("t", "V1", 0, 20), clip("u", "V1", 20, 5), clip("w", "A1", 19, 1)},
         {"t", "gone"},
         {{"u", "V1", 0, 5}, {"w", "A1", 19, 1}},
         0},
    };
    for (const auto& c : cases) {
        const auto result = rippleDelete(c.clips, c.keys);
        EXPECT_EQ(spans(result.clips), c.result) << c.what;
        EXPECT_EQ(result.playhead, c.playhead) << c.what;
    }

    // Like the first case above plus w. Closing 50 frames would move w from 300 to 250, into z,
    // which covers 120 to 299.
    const std::vector<ResolveEditClip> blocked = {clip("x", "V1", 100, 50), clip("y", "V1", 160, 40),
                                                  clip("z", "A1", 120, 180), clip("w", "A1", 300, 20)};
    expectRefused([&] { rippleDelete(blocked, {"x"}); }, deleteRunsOver, "A1 clip moved onto the crossing clip");
    // An empty selection and one that matches nothing get the same message.
    expectRefused([&] { rippleDelete(blocked, {}); }, nothingSelected, "no keys");
    expectRefused([&] { rippleDelete(blocked, {"gone"}); }, nothingSelected, "unknown key");
}

TEST(ResolveEditOperations, RippleTrimsCutAtThePlayheadAndCloseTheGap)
{
    const auto tracks = standardTracks();
    const std::vector<ResolveEditClip> clips = {clip("a", "V1", 100, 50), clip("b", "V1", 150, 50),
                                                clip("c", "A1", 160, 10)};
    // At 110 just a is under the playhead. The cut is 10 frames, so b goes from 150 to 140 and, on
    // another track, c from 160 to 150.
    const auto startTrim = rippleTrimStart(clips, tracks, 110);
    EXPECT_EQ(spans(startTrim.clips),
              (std::vector<Span>{{"a", "V1", 100, 40}, {"b", "V1", 140, 50}, {"c", "A1", 150, 10}}));
    // a gives up its first 10 source frames while still starting at 100; b has merely moved, so
    // its source position holds.
    EXPECT_EQ(startTrim.clips[0].sourceIn, 10);
    EXPECT_EQ(startTrim.clips[1].sourceIn, 0);
    EXPECT_EQ(startTrim.playhead, 100);

    // The same playhead now removes the 40 frames from 110 to 150, so everything later moves by 40
    // and a's source position is unchanged.
    const auto endTrim = rippleTrimEnd(clips, tracks, 110);
    EXPECT_EQ(spans(endTrim.clips),
              (std::vector<Span>{{"a", "V1", 100, 10}, {"b", "V1", 110, 50}, {"c", "A1", 120, 10}}));
    EXPECT_EQ(endTrim.clips[0].sourceIn, 0);
    EXPECT_EQ(endTrim.playhead, 110);

    // Clips stacked exactly on the anchor are trimmed with it; a linked partner after the
    // anchor's end is shortened and stays where it is.
    auto title = clip("n", "V2", 100, 49);
    title.mediaId.reset();
    const std::vector<ResolveEditClip> group = {linked(clip("v", "V1", 100, 50), "L"), clip("s", "A2", 100, 50), title,
                                                linked(clip("p", "A1", 150, 100), "L"), clip("later", "V1", 150, 10)};
    // The anchor is v and the cut is 40. s shares its exact span and is trimmed with it; p is
    // linked and drops from 100 to 60 frames but stays at 150, while the unlinked clip at 150
    // moves to 110.
    const auto groupTrim = rippleTrimEnd(group, tracks, 110);
    EXPECT_EQ(spans(groupTrim.clips), (std::vector<Span>{{"v", "V1", 100, 10},
                                                         {"s", "A2", 100, 10},
                                                         {"n", "V2", 100, 49},
                                                         {"p", "A1", 150, 60},
                                                         {"later", "V1", 110, 10}}));

    struct Refusal {
        const char* what;
        bool fromHead;
        std::vector<ResolveEditClip> clips;
        int64_t frame;
        std::string message;
    };
    // Frame 99 is just before the first clip and 200 just past the last, as ends are exclusive. In
    // the last two cases d covers 120 to 159: a head cut of 30 would put e at 130, and a tail cut
    // of 40 would put it at 120, both inside d.
    const Refusal refusals[] = {
        {"head at the first frame", true, clips, 100, playheadNotInside},
        {"tail at the first frame", false, clips, 100, playheadNotInside},
        {"head over no clip", true, clips, 99, noClipUnderPlayhead},
        {"tail past every clip", false, clips, 200, noClipUnderPlayhead},
        {"over a transition only", true, {transition("t", "V1", 0, 50)}, 10, noClipUnderPlayhead},
        {"head runs a later clip onto one crossing the cut", true,
         {clip("a", "V1", 100, 50), clip("d", "A1", 120, 40), clip("e", "A1", 160, 20)}, 130, trimRunsOver},
        {"tail runs a later clip onto one crossing the cut", false,
         {clip("a", "V1", 100, 50), clip("d", "A1", 120, 40), clip("e", "A1", 160, 20)}, 110, trimRunsOver},
    };
    for (const auto& r : refusals) {
        expectRefused([&] { r.fromHead ? rippleTrimStart(r.clips, tracks, r.frame) : rippleTrimEnd(r.clips, tracks, r.frame); },
                      r.message, r.what);
    }
}

TEST(ResolveEditOperations, RippleTrimRefusesToLeaveALinkedPartnerWithoutFrames)
{
    const auto tracks = standardTracks();
    const std::vector<ResolveEditClip> pair = {linked(clip("v", "V1", 0, 100), "M|0|100"),
                                               linked(clip("a", "A1", 0, 100), "M|0|100")};
    // A cut restricted to the audio leaves a group whose members differ in length.
    const auto uneven = blade(pair, 80, ClipKeys{"a"}).clips;
    // The cases below depend on this exact setup, so the test stops here if the cut gives anything
    // else.
    ASSERT_EQ(uneven[1].key, "a");
    ASSERT_EQ(uneven[1].duration, 80);
    ASSERT_EQ(groupKeys(uneven, "v"), (std::vector<std::string>{"v", "a"}));

    struct Case {
        const char* what;
        bool fromHead;
        int64_t frame;
    };
    // a has 80 frames. Head cuts at 90 and 80 take that many frames; tail cuts at 10 and 20 take
    // 90 and 80. Each would leave v some frames but a none, including the two cuts that match its
    // length exactly.
    const Case cases[] = {
        {"head cut longer than the partner", true, 90},
        {"head cut as long as the partner", true, 80},
        {"tail cut longer than the partner", false, 10},
        {"tail cut as long as the partner", false, 20},
    };
    for (const auto& c : cases) {
        expectRefused(
            [&] {
                // Selecting v makes it the anchor, so the refusal can come from the partner alone.
                c.fromHead ? rippleTrimStart(uneven, tracks, c.frame, "v") : rippleTrimEnd(uneven, tracks, c.frame, "v");
            },
            playheadNotInside, c.what);
    }
    // A cut the partner can take still goes through.
    const auto trimmed = rippleTrimEnd(uneven, tracks, 21, "v").clips;
    EXPECT_EQ(trimmed[0].duration, 21);
    EXPECT_EQ(trimmed[1].duration, 1);
}

TEST(ResolveEditOperations, TrimTargetsPickTheAnchor)
{
    const auto tracks = standardTracks();
    // Higher than the picture, but without media, so it is passed over as long as a video media
    // clip is there.
    auto title = clip("title", "V2", 0, 100);
    title.mediaId.reset(); // on the top video track, but not media
    auto picture = clip("picture", "V1", 0, 100);
    picture.enabled = false; // chosen, enabled or not
    const auto sound = clip("sound", "A1", 40, 20);
    const auto far = clip("far", "V1", 200, 10);

    struct Case {
        const char* what;
        std::vector<ResolveEditClip> clips;
        std::optional<std::string> selected;
        std::string anchor;
    };
    // All are asked at frame 50. A selection at 200 or one that does not exist is treated like
    // none; the lists also vary in order, as in the fourth case where sound comes first but the
    // title on V2 is the topmost.
    const Case cases[] = {
        {"selected under the playhead", {title, picture, sound, far}, "sound", "sound"},
        {"selected elsewhere: the video media clip", {title, picture, sound, far}, "far", "picture"},
        {"nothing selected", {title, picture, sound, far}, std::nullopt, "picture"},
        {"no video media clip: the topmost", {sound, title, far}, std::nullopt, "title"},
        {"audio alone", {sound}, "gone", "sound"},
    };
    for (const auto& c : cases) {
        const auto targets = trimTargets(c.clips, tracks, 50, c.selected);
        ASSERT_TRUE(targets) << c.what;
        EXPECT_EQ(targets->anchor.key, c.anchor) << c.what;
    }
    // Both clips end at 100, and that frame no longer belongs to them.
    EXPECT_EQ(trimTargets({title, picture}, tracks, 100), std::nullopt);

    const std::vector<ResolveEditClip> stacked = {linked(clip("v", "V1", 0, 100), "L"), clip("same", "A2", 0, 100),
                                                  clip("shorter", "A1", 0, 99), linked(clip("p", "A1", 300, 5), "L")};
    // "same" joins because it starts and ends with v, p because of the link although it lies at
    // 300; "shorter" ends one frame early and stays out.
    EXPECT_EQ(trimTargets(stacked, tracks, 50)->keys, (ClipKeys{"v", "same", "p"}));
}

TEST(ResolveEditOperations, ToggleInvertsEachClipOnItsOwn)
{
    auto off = clip("b", "V1", 10, 10);
    off.enabled = false;
    const std::vector<ResolveEditClip> clips = {clip("a", "V1", 0, 10), off, clip("c", "V1", 20, 10)};
    // One clip is on and one off, so setting both to a common state would fail; the unknown key is
    // ignored.
    const auto result = toggleEnabled(clips, {"a", "b", "gone"});
    EXPECT_EQ(result.playhead, std::nullopt);
    EXPECT_FALSE(result.clips[0].enabled);
    EXPECT_TRUE(result.clips[1].enabled);
    EXPECT_EQ(result.clips[2], clips[2]);
    EXPECT_EQ(spans(result.clips), spans(clips));
}

TEST(ResolveEditOperations, DragMovesAndTrimsWithSnapAndClamps)
{
    const auto tracks = standardTracks();
    // Shows source frames 20 to 70 of an allowed 0 to 100, so its head can grow by 20 frames and
    // its tail by 30.
    auto sourced = clip("g", "V1", 100, 50, 20);
    sourced.minIn = 0;
    sourced.maxOut = 100;
    struct Case {
        const char* what;
        std::vector<ResolveEditClip> clips;
        ResolveDragKind kind;
        int64_t delta;
        int64_t snap;
        int64_t playhead;
        std::optional<std::string> target;
        Span grabbed; // the clip keyed "g" afterwards
    };
    using K = ResolveDragKind;
    // The usual playhead of 1000 is out of snapping reach. In the tie cases the start moves from
    // 100 to 147, between points at 145 and 149, and swapping the clips swaps the winner. For
    // trims of the limited clip, 80 is cut to 49 to keep a frame, -30 to -20 by `minIn` and 100 to
    // 30 by `maxOut`. A move to X9 fails from V1, whose track is known, but works from X8, as two
    // missing tracks count as the same kind.
    const Case cases[] = {
        {"move clamps at frame 0", {clip("g", "V1", 100, 50)}, K::move, -500, 5, 1000, {}, {"g", "V1", 0, 50}},
        {"move snaps its start to a clip's end", {clip("o", "V2", 120, 30), clip("g", "V1", 100, 50)}, K::move, 47, 5,
         1000, {}, {"g", "V1", 150, 50}},
        {"tie: the earlier end wins", {clip("x", "V2", 140, 5), clip("y", "A1", 149, 10), clip("g", "V1", 100, 10)},
         K::move, 47, 5, 1000, {}, {"g", "V1", 145, 10}},
        {"tie: the earlier start wins", {clip("y", "A1", 149, 10), clip("x", "V2", 140, 5), clip("g", "V1", 100, 10)},
         K::move, 47, 5, 1000, {}, {"g", "V1", 149, 10}},
        {"tie: the playhead comes before the clips", {clip("x", "V2", 140, 5), clip("g", "V1", 100, 10)}, K::move, 47,
         5, 149, {}, {"g", "V1", 149, 10}},
        {"nearest point wins", {clip("x", "V2", 140, 5), clip("y", "A1", 148, 10), clip("g", "V1", 100, 10)}, K::move,
         47, 5, 1000, {}, {"g", "V1", 148, 10}},
        {"negative snap never snaps", {clip("o", "V2", 120, 30), clip("g", "V1", 100, 50)}, K::move, 47, -1, 1000, {},
         {"g", "V1", 147, 50}},
        {"zero snap only an exact hit", {clip("o", "V2", 120, 30), clip("g", "V1", 100, 50)}, K::move, 49, 0, 1000, {},
         {"g", "V1", 149, 50}},
        {"trimEnd snaps the end", {clip("o", "V2", 120, 32), clip("g", "V1", 100, 40)}, K::trimEnd, 10, 3, 1000, {},
         {"g", "V1", 100, 52}},
        {"trimStart keeps one frame", {sourced}, K::trimStart, 80, 0, 1000, {}, {"g", "V1", 149, 1}},
        {"trimStart stops at minIn", {sourced}, K::trimStart, -30, 0, 1000, {}, {"g", "V1", 80, 70}},
        {"trimStart stops at frame 0", {clip("g", "V1", 100, 50, std::nullopt)}, K::trimStart, -130, 0, 1000, {},
         {"g", "V1", 0, 150}},
        {"trimEnd keeps one frame", {sourced}, K::trimEnd, -80, 0, 1000, {}, {"g", "V1", 100, 1}},
        {"trimEnd stops at maxOut", {sourced}, K::trimEnd, 100, 0, 1000, {}, {"g", "V1", 100, 80}},
        {"trimEnd without maxOut", {clip("g", "V1", 100, 50)}, K::trimEnd, 100, 0, 1000, {}, {"g", "V1", 100, 150}},
        {"move onto a track of the same kind", {clip("g", "V1", 100, 50)}, K::move, 10, 0, 1000, "V2",
         {"g", "V2", 110, 50}},
        {"move onto a track of another kind", {clip("g", "A1", 100, 50)}, K::move, 10, 0, 1000, "V2",
         {"g", "A1", 110, 50}},
        {"move onto an unknown track from a known one", {clip("g", "V1", 100, 50)}, K::move, 10, 0, 1000, "X9",
         {"g", "V1", 110, 50}},
        {"move from an unknown track onto another", {clip("g", "X8", 100, 50)}, K::move, 10, 0, 1000, "X9",
         {"g", "X9", 110, 50}},
        {"a trim ignores the target", {clip("g", "V1", 100, 50)}, K::trimEnd, 10, 0, 1000, "V2", {"g", "V1", 100, 60}},
    };
    for (const auto& c : cases) {
        const auto result = drag(c.clips, c.kind, "g", c.delta, c.snap, c.playhead, c.target, tracks);
        ASSERT_EQ(result.size(), c.clips.size()) << c.what;
        for (size_t i = 0; i < result.size(); ++i) {
            // Clips other than the grabbed one are unlinked in these cases, so they must come back
            // identical in every field.
            if (result[i].key == "g") {
                EXPECT_EQ(spans({result[i]})[0], c.grabbed) << c.what;
            } else {
                EXPECT_EQ(result[i], c.clips[i]) << c.what;
            }
        }
    }
    // The table compares positions only. Here the source has to follow the head: an offset of -20
    // takes it from 20 to 0, exactly `minIn`.
    const auto sourcedTrim = drag({sourced}, K::trimStart, "g", -30, 0, 0, {}, tracks);
    EXPECT_EQ(sourcedTrim[0].sourceIn, 0);

    const std::vector<ResolveEditClip> plain = {clip("a", "V1", 0, 10)};
    // An unknown clip is no error for a drag: the list comes back as it went in.
    EXPECT_EQ(drag(plain, K::move, "gone", 50, 5, 0, {}, tracks), plain);
    // The track map is empty, so both tracks are missing and the change to V2 is allowed. The
    // start at 7 is more than 5 frames from 0 and does not snap.
    EXPECT_EQ(drag(plain, K::move, "a", 7, 5, 0, "V2", {}), (std::vector<ResolveEditClip>{clip("a", "V2", 7, 10)}));
}

TEST(ResolveEditOperations, DragMovesALinkedGroupTogether)
{
    const auto tracks = standardTracks();
    const std::vector<ResolveEditClip> clips = {linked(clip("v", "V1", 100, 50), "L"),
                                                linked(clip("a", "A1", 20, 50), "L"), clip("o", "V2", 0, 5)};
    // The partner's own edges are no snap points; the partner limits how far left.
    const auto moved = drag(clips, ResolveDragKind::move, "a", -500, 30, 1000, "V1", tracks);
    EXPECT_EQ(spans(moved), (std::vector<Span>{{"v", "V1", 80, 50}, {"a", "A1", 0, 50}, {"o", "V2", 0, 5}}));
    // A move of -12 puts a at 8, within reach of the end of o at 5, so the offset becomes -15 for
    // both clips. A2 takes a alone.
    const auto later = drag(clips, ResolveDragKind::move, "a", -12, 5, 1000, "A2", tracks);
    EXPECT_EQ(spans(later), (std::vector<Span>{{"v", "V1", 85, 50}, {"a", "A2", 5, 50}, {"o", "V2", 0, 5}}));
    // a arrives at 98, only 2 frames from v's old start at 100. A snap there would give 100, so 98
    // shows that the group's edges are left out.
    const auto pastPartner = drag(clips, ResolveDragKind::move, "a", 78, 5, 1000, std::nullopt, tracks);
    EXPECT_EQ(spans(pastPartner), (std::vector<Span>{{"v", "V1", 178, 50}, {"a", "A1", 98, 50}, {"o", "V2", 0, 5}}));
}

TEST(ResolveEditOperations, FrameSumsAtTheEndsOfTheRangeNeverWrap)
{
    // Under the sanitizers any wrapped sum stops this test.
    const auto tracks = standardTracks();
    const std::vector<ResolveEditClip> pair = {linked(clip("v", "V1", 100, 50), "L"),
                                               linked(clip("a", "A1", 100, 50), "L")};

    // The nearest point, frame 0, is `top` + 100 away and so out of reach even of this snap
    // distance. The clamp then stops both clips with their end at `top`.
    const auto farRight = drag(pair, ResolveDragKind::move, "v", top, top, bottom, {}, tracks);
    EXPECT_EQ(farRight[0].start, top - 50);
    EXPECT_EQ(farRight[0].end(), top);
    EXPECT_EQ(farRight[1].start, farRight[0].start); // the group stays together
    // The moved edge lies below 0 but within reach of it, so the snap and the clamp agree on frame
    // 0.
    const auto farLeft = drag(pair, ResolveDragKind::move, "v", bottom, top, top, {}, tracks);
    EXPECT_EQ(farLeft[0].start, 0);
    EXPECT_EQ(drag(pair, ResolveDragKind::trimEnd, "v", top, 0, 0, {}, tracks)[0].end(), top);
    EXPECT_EQ(drag(pair, ResolveDragKind::trimStart, "v", bottom, -1, 0, {}, tracks)[0].start, 0);
    // Distances to the points are exact: the playhead at the bottom is not within reach.
    EXPECT_EQ(drag(pair, ResolveDragKind::move, "v", 0, top, bottom, {}, tracks)[0].start, 0);

    // Both its timeline end and its source end lie exactly at `top`, so any growth would leave the
    // range.
    auto high = clip("h", "V1", top - 100, 100, top - 100);
    high.maxOut = top;
    const std::vector<ResolveEditClip> edge = {clip("low", "V2", bottom, 10), high};
    // The cut is 60 frames in, so the source position `top` - 100 becomes `top` - 40; place 2 is
    // the right half, after "low" and the left half.
    EXPECT_EQ(blade(edge, top - 40).clips[2].sourceIn, top - 40);
    EXPECT_EQ(rippleTrimStart(edge, tracks, top - 40).clips[1].sourceIn, top - 40);
    EXPECT_EQ(rippleTrimEnd(edge, tracks, top - 1).clips[1].end(), top - 1);
    // No room remains on the right, so the clamp reduces the offset to 0.
    EXPECT_EQ(drag(edge, ResolveDragKind::trimEnd, "h", top, top, bottom, {}, tracks)[1].end(), top);
    // From `bottom` to `top` is longer than a 64-bit number holds, so the length saturates. Both
    // clips are removed, which leaves nothing to shift by it.
    const auto wholeRange = rippleDelete(edge, {"low", "h"});
    EXPECT_TRUE(wholeRange.clips.empty());
    EXPECT_EQ(wholeRange.playhead, bottom);
    EXPECT_EQ(clipsAt(edge, tracks, bottom).size(), 1u);

    // A clip made by a caller whose end lies beyond the range ends at the top.
    const auto beyond = clip("b", "V1", top - 5, 10);
    EXPECT_EQ(beyond.end(), top);
    // A wrapped end would lie far below the start and upset the comparison between the two clips.
    EXPECT_FALSE(overlaps({beyond, clip("c", "V1", 0, 10)}));
    // The left half runs from `top` - 5 to the cut at `top` - 1, which is 4 frames.
    EXPECT_EQ(spans(blade({beyond}, top - 1).clips)[0], (Span{"b", "V1", top - 5, 4}));
}

// What the edit rules give for the simpler edits, worked out here on their own: the
// result, or nothing for an edit to be refused. A cut's right half has an empty key and
// its old link, for the editor draws the new ones.
std::optional<ResolveEditResult> expectedBlade(const std::vector<ResolveEditClip>& clips, int64_t frame,
                                               const std::optional<ClipKeys>& only)
{
    ResolveEditResult result;
    bool cut = false;
    for (const auto& made : clips) {
        // The clip is added whole first and shortened afterwards if it is cut, so untouched clips
        // need no branch.
        result.clips.push_back(made);
        if (made.isTransition() || made.start >= frame || frame >= made.end() || (only && !only->count(made.key)))
            continue;
        result.clips.back().duration = frame - made.start;
        ResolveEditClip right = made;
        // The empty key marks a new right half; `keysDrawnByCut` and the random test recognise it
        // by that.
        right.key.clear();
        right.start = frame;
        // Measured back from the end, where the editor subtracts the left half from the duration;
        // for ends inside the range both give the same number.
        right.duration = made.end() - frame;
        if (right.sourceIn) *right.sourceIn += frame - made.start;
        result.clips.push_back(right);
        cut = true;
    }
    if (!cut) return std::nullopt;
    return result;
}

std::optional<ResolveEditResult> expectedRippleDelete(const std::vector<ResolveEditClip>& clips, const ClipKeys& keys)
{
    std::optional<int64_t> first, last;
    for (const auto& made : clips) {
        if (!keys.count(made.key)) continue;
        first = std::min(first.value_or(made.start), made.start);
        // Both ends are empty until the first match, so no starting value can leak into the range.
        last = std::max(last.value_or(made.end()), made.end());
    }
    if (!first) return std::nullopt;
    ResolveEditResult result{{}, first};
    for (auto made : clips) {
        if (keys.count(made.key)) continue;
        // Plain arithmetic is enough here, as the timelines given to this function stay far from
        // the ends of the range.
        if (made.start >= *last) made.start -= *last - *first;
        result.clips.push_back(made);
    }
    // Uses the editor's own `overlaps`, so this comparison cannot reveal a mistake in that
    // function itself.
    if (overlaps(result.clips)) return std::nullopt;
    return result;
}

ResolveEditResult expectedLift(const std::vector<ResolveEditClip>& clips, const ClipKeys& keys)
{
    // The playhead is left unset, so the comparison with the editor also checks that a lift does
    // not move it.
    ResolveEditResult result;
    for (const auto& made : clips)
        if (!keys.count(made.key)) result.clips.push_back(made);
    return result;
}

ResolveEditResult expectedToggle(const std::vector<ResolveEditClip>& clips, const ClipKeys& keys)
{
    ResolveEditResult result{clips};
    for (auto& made : result.clips)
        if (keys.count(made.key)) made.enabled = !made.enabled;
    return result;
}

// The keys a cut draws: one per right half, and one per linked group it cuts.
int64_t keysDrawnByCut(const std::vector<ResolveEditClip>& before, const ResolveEditResult& expected)
{
    // Right halves still carry their old link here, so a set of links counts the groups. Two
    // linked clips and a single one cut together give 3 halves and 1 group, hence 4 keys.
    std::set<std::string> links;
    int64_t halves = 0;
    for (const auto& made : expected.clips) {
        if (!made.key.empty()) continue;
        ++halves;
        if (made.link) links.insert(*made.link);
    }
    // A cut that was made has lengthened the list; equal sizes mean that no keys are due.
    return expected.clips.size() > before.size() ? halves + static_cast<int64_t>(links.size()) : 0;
}

// Random edits on a small timeline: whatever an edit does or refuses, the list stays a
// valid timeline; the simpler edits give what their rules give, a refused edit leaves
// the list and the key counter as they were, and only a cut draws keys.
TEST(ResolveEditOperations, RandomEditsKeepTheTimelineValid)
{
    // The rules worked out here give the editor's documented examples, as the editor does.
    const auto cut = expectedBlade({clip("k", "V1", 40, 120, 10)}, 100, std::nullopt);
    ASSERT_TRUE(cut);
    EXPECT_EQ(spans(cut->clips), (std::vector<Span>{{"k", "V1", 40, 60}, {"", "V1", 100, 60}}));
    EXPECT_EQ(cut->clips[1].sourceIn, 70);
    // The editor's own result for the same clip, checked beside the rules so that both are tied to
    // one known example.
    EXPECT_EQ(spans(blade({clip("k", "V1", 40, 120, 10)}, 100).clips)[1].start, 100);
    const std::vector<ResolveEditClip> example = {clip("d", "V1", 100, 50), clip("n", "V1", 160, 40),
                                                  clip("x", "A1", 120, 180)};
    const auto closed = expectedRippleDelete(example, {"d"});
    ASSERT_TRUE(closed);
    EXPECT_EQ(spans(closed->clips), (std::vector<Span>{{"n", "V1", 110, 40}, {"x", "A1", 120, 180}}));
    EXPECT_EQ(closed->playhead, 100);
    EXPECT_EQ(rippleDelete(example, {"d"}), *closed);
    // The added clip would move from 300 to 250 and land in x, so the rules and the editor both
    // have to refuse.
    auto colliding = example;
    colliding.push_back(clip("y", "A1", 300, 20));
    EXPECT_FALSE(expectedRippleDelete(colliding, {"d"}));
    expectRefused([&] { rippleDelete(colliding, {"d"}); }, deleteRunsOver, "collision");

    // A fixed seed makes a failure repeatable with the same standard library; the distribution
    // below may give other numbers with another one.
    std::mt19937_64 random(20261217);
    // Gives 0 up to `bound` - 1, so `bound` has to be at least 1.
    auto below = [&](int64_t bound) { return std::uniform_int_distribution<int64_t>(0, bound - 1)(random); };

    // Three video and two audio tracks; media clips with their sound, and some alone.
    nlohmann::json tracksJson = nlohmann::json::array();
    const char* trackIds[] = {"V1", "V2", "V3", "A1", "A2"};
    for (const char* id : trackIds) {
        tracksJson.push_back({{"id", id}, {"kind", id[0] == 'V' ? "video" : "audio"}, {"index", id[1] - '0'},
                              {"label", id}, {"clips", nlohmann::json::array()}});
    }
    // The first free frame of each track. Clips are placed at or after it, which keeps the
    // starting timeline free of overlaps.
    int64_t cursor[5] = {};
    for (int i = 0; i < 50; ++i) {
        const int64_t trackIndex = below(3);
        const int64_t start = cursor[trackIndex] + below(30);
        // At least one frame, as an empty clip would break the checks made after each step.
        const int64_t duration = 1 + below(120);
        const std::string media = "M" + std::to_string(i);
        const nlohmann::json picture = {{"id", "v" + std::to_string(i)}, {"kind", "video"}, {"name", media},
                                        {"start", start}, {"duration", duration}, {"sourceIn", below(500)},
                                        {"mediaName", media}, {"mediaId", media}};
        tracksJson[trackIndex]["clips"].push_back(picture);
        cursor[trackIndex] = start + duration;
        // Sound goes to the same place on an audio track when that place is free.
        const int64_t audioIndex = 3 + below(2);
        // Tried in about two cases of three, and then only when the audio track is free at that
        // frame; the other pictures stay silent.
        if (below(3) > 0 && cursor[audioIndex] <= start) {
            // The copy shares start, duration and media with its picture and differs just in id
            // and kind.
            auto sound = picture;
            sound["id"] = "a" + std::to_string(i);
            sound["kind"] = "audio";
            tracksJson[audioIndex]["clips"].push_back(sound);
            cursor[audioIndex] = start + duration;
        }
    }
    const auto doc = ResolveTimelineDoc::fromJson({{"id", "tl"}, {"name", "Random"}, {"tracks", tracksJson}});
    ResolveEditTracks tracks;
    for (const auto& track : ResolveTimelineEdit::tracks(doc)) tracks.emplace(track.id, track);
    std::vector<ResolveEditClip> clips = initialClips(doc);
    // A timeline that began with an overlap would make every later check meaningless.
    ASSERT_FALSE(overlaps(clips));

    const std::set<std::string> messages = {nothingToCut, nothingSelected, deleteRunsOver,
                                            noClipUnderPlayhead, playheadNotInside, trimRunsOver};
    // Grows with the clips but does not shrink, so after many deletions some random playheads fall
    // well past the last clip.
    int64_t timelineEnd = 0;
    for (const auto& made : clips) timelineEnd = std::max(timelineEnd, made.end());
    auto anyKey = [&] { return clips.empty() ? std::string("none") : clips[below(int64_t(clips.size()))].key; };
    auto someKeys = [&] {
        ClipKeys keys;
        // One to three draws; the set drops repeats, so it may hold fewer keys, but never none.
        for (int64_t n = below(3); n >= 0; --n) keys.insert(anyKey());
        return keys;
    };
    int applied = 0;
    int refused = 0;
    int compared = 0;
    for (int step = 0; step < 1000; ++step) {
        const auto before = clips;
        // Half of the playheads fall on a clip, the others anywhere near the timeline.
        const ResolveEditClip aimed = clips[below(int64_t(clips.size()))];
        // The extra 1 lets the playhead land exactly on the clip's end, and the other branch runs
        // from 10 frames before 0 to 9 past the end, so the boundaries and empty places get tested
        // too.
        const int64_t frame = below(2) ? aimed.start + below(aimed.duration + 1) : below(timelineEnd + 20) - 10;
        const auto op = below(10);
        SCOPED_TRACE("step " + std::to_string(step) + ", operation " + std::to_string(op));
        // What the rules give, for the edits worked out above; nothing known otherwise.
        std::optional<std::optional<ResolveEditResult>> expected;
        int64_t expectedKeys = 0;
        // Uses up one key, which the count after the edit takes off again.
        const int64_t keyBefore = keyNumber(nextKey());
        std::optional<ResolveEditResult> result;
        try {
            switch (op) {
            case 0:
            case 1: {
                auto only = someKeys();
                // Adds the clip the playhead was aimed at, so that restricted cuts often have
                // something to cut.
                only.insert(aimed.key);
                const std::optional<ClipKeys> allowed = op == 0 ? std::nullopt : std::optional(only);
                // Has to be worked out before the call to the editor, which may throw and skip the
                // rest of the case.
                expected = expectedBlade(clips, frame, allowed);
                if (*expected) expectedKeys = keysDrawnByCut(clips, **expected);
                result = blade(clips, frame, allowed);
                break;
            }
            case 2: {
                const ClipKeys keys = {anyKey()};
                expected = expectedLift(clips, keys);
                result = lift(clips, keys);
                break;
            }
            case 3: {
                // Half of the deletions take loose clips, the others one complete linked group.
                const ClipKeys keys = below(2) ? someKeys() : [&] {
                    const auto group = groupKeys(clips, anyKey());
                    return ClipKeys(group.begin(), group.end());
                }();
                expected = expectedRippleDelete(clips, keys);
                result = rippleDelete(clips, keys);
                break;
            }
            case 4:
                // No rules are worked out for the trims, so `expected` stays empty and just the
                // general checks apply. The selected clip may well lie away from the playhead.
                result = rippleTrimStart(clips, tracks, frame, below(2) ? std::optional(anyKey()) : std::nullopt);
                break;
            case 5:
                result = rippleTrimEnd(clips, tracks, frame, below(2) ? std::optional(anyKey()) : std::nullopt);
                break;
            case 6: {
                const ClipKeys keys = someKeys();
                expected = expectedToggle(clips, keys);
                result = toggleEnabled(clips, keys);
                break;
            }
            default: {
                // The caller takes a drag only when it leaves no overlap.
                const auto kind = static_cast<ResolveDragKind>(below(3));
                const std::optional<std::string> target =
                    below(2) ? std::optional<std::string>(trackIds[below(5)]) : std::nullopt;
                // Offsets run from -100 to 99 and snap distances from -1 to 6, so snapping is
                // sometimes off and sometimes exact.
                const auto dragged =
                    drag(clips, kind, anyKey(), below(200) - 100, below(8) - 1, frame, target, tracks);
                // A drag that overlaps is replaced by the unchanged list, so it counts as applied
                // and not as refused.
                result = ResolveEditResult{overlaps(dragged) ? clips : dragged};
            }
            }
        } catch (const ResolveEditError& error) {
            // The throw came before `result` was assigned, so an empty `result` means refused from
            // here on.
            EXPECT_TRUE(messages.count(error.message())) << error.message();
        }
        // The list passed in is the caller's own: any edit, refused or not, leaves it.
        ASSERT_EQ(clips, before);
        const int64_t keysDrawn = keyNumber(nextKey()) - keyBefore - 1;
        // The outer optional tells whether rules exist for this edit, the inner one whether they
        // allow it; an empty inner one means that the editor had to refuse.
        if (expected) {
            ASSERT_EQ(result.has_value(), expected->has_value()) << (result ? "applied" : "refused");
            if (result) {
                // A cut's new keys and links are the editor's; the rest is the rules'.
                ResolveEditResult rules = **expected;
                // Bounded by both sizes, so a list of the wrong length reaches the comparison
                // below and fails there instead of being read past its end.
                for (size_t i = 0; i < rules.clips.size() && i < result->clips.size(); ++i) {
                    if (!rules.clips[i].key.empty()) continue;
                    const ResolveEditClip& made = result->clips[i];
                    // A number above the one read before the edit proves that the key was drawn by
                    // this cut and not reused.
                    EXPECT_GT(keyNumber(made.key), keyBefore) << made.key;
                    if (rules.clips[i].link) {
                        // The new link has to begin with the old one, followed by "#" and a drawn
                        // key.
                        EXPECT_TRUE(made.link && made.link->starts_with(*rules.clips[i].link + "#c")) << made.key;
                    } else {
                        EXPECT_FALSE(made.link) << made.key;
                    }
                    // After the checks the drawn key and link are copied into the rules' result,
                    // so that the comparison below can cover all clips and the playhead in one go.
                    rules.clips[i].key = made.key;
                    rules.clips[i].link = made.link;
                }
                ASSERT_EQ(*result, rules);
                ++compared;
            }
        }
        // Only a cut draws keys, and a refused edit draws none.
        EXPECT_EQ(keysDrawn, result ? expectedKeys : 0);
        if (result) {
            // The next step starts from this result, so cuts, gaps and unevenly split groups build
            // up over the run.
            clips = result->clips;
            ++applied;
        } else {
            ++refused;
        }

        // Checked after refused steps as well, where the list is simply the previous one.
        std::set<std::string> keys;
        for (const auto& made : clips) {
            ASSERT_TRUE(keys.insert(made.key).second) << "repeated key " << made.key;
            ASSERT_GT(made.duration, 0) << made.key;
            timelineEnd = std::max(timelineEnd, made.end());
        }
        ASSERT_FALSE(overlaps(clips));
        // Deletions would otherwise wear the list down, and each step needs at least one clip to
        // aim at. The reset comes after the keys were counted, so it cannot disturb that check.
        if (clips.size() < 10) {
            clips = initialClips(doc); // keep enough to edit
        }
    }
    // Both outcomes were exercised, and many results checked against the rules.
    EXPECT_GT(applied, 200);
    EXPECT_GT(refused, 50);
    EXPECT_GT(compared, 200);
}

} // namespace
