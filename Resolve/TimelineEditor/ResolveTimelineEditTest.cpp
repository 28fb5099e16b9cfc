/*
 * Exercises the clip model from key drawing to export. Tests of initialClips build small JSON
 * documents through track, mediaClip and document, so they also pass through
 * ResolveTimelineDoc::fromJson; the others make clips directly with the helpers from
 * EditTestClips.h. The key counter is shared by the whole process and other tests may already have
 * drawn from it, so key numbers are compared with one another and never with fixed values.
 */
#include "Resolve/TimelineEditor/ResolveTimelineEdit.h"

#include "Resolve/TimelineEditor/EditTestClips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace {

using nlohmann::json;
using namespace ResolveTimelineEdit;

json track(const char* id, const char* kind, int index, json clips)
{
    return {{"id", id}, {"kind", kind}, {"index", index}, {"label", id}, {"clips", std::move(clips)}};
}

// sourceIn and mediaName are set in every clip, so a clip of kind video or audio qualifies for a
// link. Two clips share one exactly when mediaName, start and duration agree.
json mediaClip(const char* id, const char* kind, const char* mediaName, int start, int duration)
{
    return {{"id", id},     {"kind", kind},         {"name", mediaName},    {"start", start},
            {"duration", duration}, {"sourceIn", 100}, {"mediaName", mediaName}, {"mediaId", "m"}};
}

ResolveTimelineDoc document(json tracks)
{
    // The braces form an object because each element is a pair that begins with a string.
    return ResolveTimelineDoc::fromJson({{"id", "tl"}, {"name", "Cut"}, {"tracks", std::move(tracks)}});
}

std::vector<std::string> keysOf(const std::vector<ResolveEditClip>& clips)
{
    std::vector<std::string> keys;
    for (const auto& clip : clips) keys.push_back(clip.key);
    return keys;
}

std::vector<std::string> sourceIdsOf(const std::vector<ResolveEditClip>& clips)
{
    std::vector<std::string> ids;
    for (const auto& clip : clips) ids.push_back(clip.sourceClipId);
    return ids;
}

TEST(ResolveTimelineEdit, KeysAreDrawnOnceEachAcrossThreads)
{
    // Sized before the threads start, so the references they hold stay valid, and each thread
    // appends only to its own list, which needs no lock.
    std::vector<std::vector<std::string>> drawn(4);
    std::vector<std::thread> threads;
    for (auto& keys : drawn)
        threads.emplace_back([&keys] {
            for (int i = 0; i < 500; ++i) keys.push_back(nextKey());
        });
    for (auto& thread : threads) thread.join();
    std::set<int64_t> numbers;
    for (const auto& keys : drawn)
        for (const auto& key : keys) numbers.insert(keyNumber(key));
    // Four threads draw 500 keys each. A set of 2000 numbers rules out repeats, and a distance of
    // 1999 between the lowest and the highest rules out gaps.
    ASSERT_EQ(numbers.size(), 2000u);
    EXPECT_EQ(*numbers.rbegin() - *numbers.begin(), 1999); // no gaps, no repeats
    EXPECT_EQ(keyNumber(nextKey()), *numbers.rbegin() + 1);
}

TEST(ResolveTimelineEdit, TurnsADocumentIntoKeyedClips)
{
    // k1 and k4 agree in media name, start and duration and lie on a video and an audio track, so
    // they must link. k2 has no sourceIn, and k3 lies on a track whose kind differs from "video"
    // only in its capital.
    const auto doc = document(json::array({
        track("V1", "video", 1,
              json::array({mediaClip("k1", "video", "A001.mov", 120, 48),
                           {{"id", "k2"}, {"kind", "video"}, {"name", "Title"}, {"start", 168}, {"duration", 24},
                            {"mediaName", "Title.mov"}, {"enabled", false}}})),
        track("X1", "Video", 1, json::array({mediaClip("k3", "video", "B.mov", 0, 10)})),
        track("A1", "audio", 1, json::array({mediaClip("k4", "audio", "A001.mov", 120, 48)})),
    }));

    const auto editTracks = tracks(doc);
    ASSERT_EQ(editTracks.size(), 2u); // "Video" is no kind
    EXPECT_EQ(editTracks[0], (ResolveEditTrack{"V1", ResolveTrackKind::video, 1, "V1"}));
    EXPECT_EQ(editTracks[1], (ResolveEditTrack{"A1", ResolveTrackKind::audio, 1, "A1"}));

    const auto clips = initialClips(doc);
    ASSERT_EQ(sourceIdsOf(clips), (std::vector<std::string>{"k1", "k2", "k3", "k4"}));
    // Keys must follow document order without a gap, whatever number the first one got.
    const int64_t first = keyNumber(clips[0].key);
    for (size_t i = 0; i < clips.size(); ++i) EXPECT_EQ(keyNumber(clips[i].key), first + int64_t(i));

    ResolveEditClip expected;
    expected.key = clips[0].key;
    expected.sourceClipId = "k1";
    expected.mediaId = "m";
    expected.trackId = "V1";
    expected.kind = "video";
    expected.name = "A001.mov";
    expected.start = 120;
    expected.duration = 48;
    expected.sourceIn = 100;
    expected.minIn = 100;
    // sourceIn 100 plus duration 48.
    expected.maxOut = 148;
    expected.link = "A001.mov|120|48";
    EXPECT_EQ(clips[0], expected);
    EXPECT_EQ(clips[0].end(), 168);
    EXPECT_TRUE(clips[0].isMedia());

    // Without sourceIn: no source range and no link, even with a media name.
    EXPECT_FALSE(clips[1].enabled);
    EXPECT_EQ(clips[1].sourceIn, std::nullopt);
    EXPECT_EQ(clips[1].minIn, std::nullopt);
    EXPECT_EQ(clips[1].maxOut, std::nullopt);
    EXPECT_EQ(clips[1].link, std::nullopt);
    EXPECT_FALSE(clips[1].isMedia());

    EXPECT_EQ(clips[2].trackId, "X1"); // its clips stay in the list
    EXPECT_EQ(clips[3].link, "A001.mov|120|48");

    // A second read continues the numbering.
    EXPECT_EQ(keyNumber(initialClips(doc).front().key), keyNumber(clips.back().key) + 1);
}

TEST(ResolveTimelineEdit, LinksPictureWithSoundOnly)
{
    struct Case {
        const char* what;
        json tracks;
        std::vector<bool> linked;
    };
    // The linked column follows the clips in track order. Most rows share the link "M|0|10" and
    // differ in what their tracks add to its tally; under "other length" the audio clip gets
    // "M|0|11" instead, so each tally holds one letter.
    const Case cases[] = {
        {"video and audio",
         json::array({track("V1", "video", 1, json::array({mediaClip("v", "video", "M", 0, 10)})),
                      track("A1", "audio", 1, json::array({mediaClip("a", "audio", "M", 0, 10)}))}),
         {true, true}},
        {"two videos and an audio (vva)",
         json::array({track("V1", "video", 1, json::array({mediaClip("v", "video", "M", 0, 10)})),
                      track("V2", "video", 2, json::array({mediaClip("w", "video", "M", 0, 10)})),
                      track("A1", "audio", 1, json::array({mediaClip("a", "audio", "M", 0, 10)}))}),
         {true, true, true}},
        {"two videos alone (vv)",
         json::array({track("V1", "video", 1, json::array({mediaClip("v", "video", "M", 0, 10)})),
                      track("V2", "video", 2, json::array({mediaClip("w", "video", "M", 0, 10)}))}),
         {false, false}},
        {"a capital-V track tallies V, not v",
         json::array({track("X1", "Video", 1, json::array({mediaClip("v", "video", "M", 0, 10)})),
                      track("A1", "audio", 1, json::array({mediaClip("a", "audio", "M", 0, 10)}))}),
         {false, false}},
        {"other length",
         json::array({track("V1", "video", 1, json::array({mediaClip("v", "video", "M", 0, 10)})),
                      track("A1", "audio", 1, json::array({mediaClip("a", "audio", "M", 0, 11)}))}),
         {false, false}},
        {"a transition is never linked",
         json::array({track("V1", "video", 1, json::array({mediaClip("v", "transition", "M", 0, 10)})),
                      track("A1", "audio", 1, json::array({mediaClip("a", "audio", "M", 0, 10)}))}),
         {false, false}},
        {"the track's kind counts, not the clip's",
         json::array({track("V1", "video", 1, json::array({mediaClip("v", "audio", "M", 0, 10)})),
                      track("A1", "audio", 1, json::array({mediaClip("a", "video", "M", 0, 10)}))}),
         {true, true}},
    };
    // The size is asserted first because the loop indexes linked by clip position.
    for (const auto& c : cases) {
        const auto clips = initialClips(document(c.tracks));
        ASSERT_EQ(clips.size(), c.linked.size()) << c.what;
        for (size_t i = 0; i < clips.size(); ++i)
            EXPECT_EQ(clips[i].link.has_value(), c.linked[i]) << c.what << " clip " << i;
    }
}

TEST(ResolveTimelineEdit, FindsTheClipsUnderAFrame)
{
    auto disabledV2 = clip("v2", "V2", 0, 100);
    disabledV2.enabled = false;
    const auto fade = transition("t", "V1", 0, 100);
    auto noMedia = clip("a2", "A2", 0, 100);
    noMedia.mediaId.reset();
    // Listed out of rank on purpose, with the clip on the missing track Z9 first and v2 after v1,
    // so the expected order can only come from the sorting.
    const std::vector<ResolveEditClip> clips = {
        clip("gone", "Z9", 0, 100), clip("a1", "A1", 0, 100), fade, clip("s1", "S1", 0, 100),
        noMedia, clip("v1", "V1", 0, 100), disabledV2, clip("late", "V1", 100, 10),
    };
    const auto tracks = standardTracks();

    // The fade covers frame 0 too but is left out as a transition, while the disabled v2 still
    // counts here.
    EXPECT_EQ(keysOf(clipsAt(clips, tracks, 0)), (std::vector<std::string>{"v2", "v1", "a1", "a2", "s1", "gone"}));
    // Clips of 0 to 100 cover frames 0 to 99, so at frame 100 only the clip that starts there is
    // left.
    EXPECT_EQ(keysOf(clipsAt(clips, tracks, 100)), (std::vector<std::string>{"late"})); // end is not covered
    EXPECT_TRUE(clipsAt(clips, tracks, -1).empty());
    EXPECT_TRUE(clipsAt({}, tracks, 0).empty());

    EXPECT_EQ(pictureAt(clips, tracks, 50)->key, "v1"); // v2 is disabled
    EXPECT_EQ(pictureAt(clips, tracks, 200), std::nullopt);
    EXPECT_EQ(keysOf(audioAt(clips, tracks, 50)), (std::vector<std::string>{"a1"})); // a2 has no media
    // Without tracks no clip has a known kind, so nothing counts as audio.
    EXPECT_TRUE(audioAt(clips, {}, 50).empty());

    // Track numbers at the ends of the range rank their tracks first, without wrapping
    // round to the bottom.
    ResolveEditTracks extreme = tracks;
    // Both weights leave the 64-bit range, 1000 + max as well as 500 - min, and wrapped values
    // would be strongly negative. The first two keys are compared as a set, so their order among
    // themselves is left open.
    extreme["V2"].index = std::numeric_limits<int64_t>::max();
    extreme["A1"].index = std::numeric_limits<int64_t>::min();
    const auto ranked = keysOf(clipsAt(clips, extreme, 0));
    EXPECT_EQ(std::set<std::string>(ranked.begin(), ranked.begin() + 2), (std::set<std::string>{"v2", "a1"}));
}

TEST(ResolveTimelineEdit, TellsOverlaps)
{
    struct Case {
        const char* what;
        std::vector<ResolveEditClip> clips;
        bool overlap;
    };
    const auto fade = transition("t", "V1", 9, 11);
    auto disabled = clip("d", "V1", 9, 11);
    disabled.enabled = false;
    // A clip at 0 of length 10 has 9 as its last frame, so a start of 10 only touches it and a
    // start of 9 shares one frame. The fade has the same span as the disabled clip, yet only the
    // latter counts.
    const Case cases[] = {
        {"touching", {clip("a", "V1", 0, 10), clip("b", "V1", 10, 10)}, false},
        {"one frame shared", {clip("a", "V1", 0, 10), clip("b", "V1", 9, 11)}, true},
        {"listed out of order", {clip("b", "V1", 9, 11), clip("x", "V1", 40, 1), clip("a", "V1", 0, 10)}, true},
        {"inside a long clip", {clip("a", "V1", 0, 100), clip("b", "V1", 30, 5), clip("c", "V1", 50, 5)}, true},
        {"transition", {clip("a", "V1", 0, 10), fade}, false},
        {"disabled", {clip("a", "V1", 0, 10), disabled}, true},
        {"other track", {clip("a", "V1", 0, 10), clip("b", "V2", 5, 10)}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(overlaps(c.clips), c.overlap) << c.what;
}

TEST(ResolveTimelineEdit, GroupsLinkedClips)
{
    auto v = clip("v", "V1", 0, 10);
    auto a = clip("a", "A1", 0, 10);
    auto b = clip("b", "A2", 0, 10);
    v.link = a.link = b.link = "M|0|10";
    // The unlinked x stands between the linked clips, and a comes before v, so asking for v must
    // skip x and return list order rather than put the requested key first.
    const std::vector<ResolveEditClip> clips = {a, clip("x", "V2", 0, 10), v, b};
    EXPECT_EQ(groupKeys(clips, "v"), (std::vector<std::string>{"a", "v", "b"}));
    EXPECT_EQ(groupKeys(clips, "x"), (std::vector<std::string>{"x"}));
    EXPECT_TRUE(groupKeys(clips, "nope").empty());
}

TEST(ResolveTimelineEdit, ExportsEditedClips)
{
    auto withSource = clip("c1", "V1", 10, 20);
    withSource.sourceIn = 5;
    withSource.enabled = false;
    auto withoutSource = clip("c2", "A1", 30, 4);
    withoutSource.sourceIn.reset();
    const auto records = editedClips({withSource, withoutSource});
    ASSERT_EQ(records.size(), 2u);
    // Objects compare by their members, so the order in which the record was built does not
    // matter.
    EXPECT_EQ(records[0], json::parse(R"({"key": "c1", "source_clip_id": "doc-c1", "track_id": "V1", "start": 10,
                                          "duration": 20, "enabled": false, "source_in": 5})"));
    // Must come before the null check: on a const json, operator[] is defined only for a member
    // that exists.
    ASSERT_TRUE(records[1].contains("source_in"));
    EXPECT_TRUE(records[1]["source_in"].is_null());
    // Absent values are written as null instead of being dropped, so the count stays at seven.
    EXPECT_EQ(records[1].size(), 7u);
}

} // namespace
