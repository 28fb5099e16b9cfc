/*
 * Checks how ResolveTimelineDoc::fromJson treats complete, sloppy and unusable JSON. Top-level
 * extras such as fps and revision fall back to a default, a media table with one flaw is dropped
 * whole, and a flaw in the id, the name, a track or a clip throws JsonRead::TypeMismatch. Beyond
 * the test of a full document, the cases start from one minimal valid document and change one spot
 * at a time, so a failure points at that spot.
 */
#include "Resolve/TimelineEditor/ResolveTimelineDoc.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using nlohmann::json;

// Leaves out fps, startFrame, revision and media so that the tests can see their defaults. The
// single clip of 48 frames is the base for the range sums further down.
json minimalDocument()
{
    return json::parse(R"({
        "id": "tl-1", "name": "Cut 3",
        "tracks": [{"id": "V1", "kind": "video", "index": 1, "label": "V1", "clips": [
            {"id": "k1", "kind": "video", "name": "A001", "start": 0, "duration": 48}
        ]}]
    })");
}

TEST(ResolveTimelineDoc, ReadsEveryMember)
{
    // fps is written as the integer 25 but must arrive as a double, the "unknown" member must be
    // passed over, and the null sourceIn of k2 must read as an absent value rather than an error.
    const auto doc = ResolveTimelineDoc::fromJson(json::parse(R"({
        "id": "tl-1", "name": "Cut 3", "fps": 25, "startFrame": 86400, "durationFrames": 1200,
        "revision": "r9", "unknown": [1, 2],
        "tracks": [
            {"id": "V1", "kind": "video", "index": 1, "label": "V1", "name": "Picture", "clips": [
                {"id": "k1", "kind": "video", "name": "A001", "start": 86400, "duration": 48,
                 "sourceIn": 12, "mediaName": "A001.mov", "enabled": false, "mediaId": "m1"},
                {"id": "k2", "kind": "transition", "name": "Dissolve", "start": 86440, "duration": 16,
                 "sourceIn": null}
            ]},
            {"id": "A1", "kind": "audio", "index": 1, "label": "A1", "clips": []}
        ],
        "media": {"m1": {"id": "m1", "name": "A001.mov", "sourcePath": "/Volumes/R1/A001.mov",
                         "proxy": {"assetId": "p1", "ready": true}}}
    })"));

    ResolveTimelineDoc expected;
    expected.id = "tl-1";
    expected.name = "Cut 3";
    expected.fps = 25.0;
    expected.startFrame = 86400;
    expected.durationFrames = 1200;
    expected.revision = "r9";
    expected.tracks = {
        {.id = "V1", .kind = "video", .index = 1, .label = "V1", .name = "Picture",
         .clips = {{.id = "k1", .kind = "video", .name = "A001", .start = 86400, .duration = 48, .sourceIn = 12,
                    .mediaName = "A001.mov", .enabled = false, .mediaId = "m1"},
                   {.id = "k2", .kind = "transition", .name = "Dissolve", .start = 86440, .duration = 16}}},
        {.id = "A1", .kind = "audio", .index = 1, .label = "A1"},
    };
    expected.media["m1"] = {.id = "m1", .name = "A001.mov", .sourcePath = "/Volumes/R1/A001.mov",
                            .proxy = ResolveTimelineDoc::Proxy{.assetId = "p1", .ready = true}};
    // Comparing whole structs also covers what was left unset above: the missing name of A1 must
    // keep its default, just as the missing enabled of k2 must.
    EXPECT_EQ(doc, expected);
}

TEST(ResolveTimelineDoc, FallsBackOnLenientMembers)
{
    struct Case {
        const char* member;
        json value;
        double fps;
        int64_t startFrame;
        std::optional<std::string> revision;
    };
    // json() stores an explicit null, while the rows that change another member leave fps absent;
    // both must give 24.0. A fractional startFrame is not rounded: 12.5 yields 0, not 12.
    const Case cases[] = {
        {"fps", json(), 24.0, 0, std::nullopt},
        {"fps", "25", 24.0, 0, std::nullopt}, // digits in a string are still a string
        {"fps", 25, 25.0, 0, std::nullopt},
        {"fps", 23.976, 23.976, 0, std::nullopt},
        {"startFrame", "86400", 24.0, 0, std::nullopt},
        {"startFrame", 12.5, 24.0, 0, std::nullopt},
        {"startFrame", 86400, 24.0, 86400, std::nullopt},
        {"revision", 7, 24.0, 0, std::nullopt},
        {"revision", "7", 24.0, 0, "7"},
    };
    for (const auto& c : cases) {
        json document = minimalDocument();
        document[c.member] = c.value;
        const auto doc = ResolveTimelineDoc::fromJson(document);
        // All three members are checked in every row, so a bad value in one must not disturb the
        // defaults of the other two.
        EXPECT_EQ(doc.fps, c.fps) << c.member << " " << c.value;
        EXPECT_EQ(doc.startFrame, c.startFrame) << c.member << " " << c.value;
        EXPECT_EQ(doc.revision, c.revision) << c.member << " " << c.value;
    }
}

TEST(ResolveTimelineDoc, DropsAllMediaWhenOneEntryFails)
{
    const json good = {{"id", "m1"}, {"name", "A001.mov"}};
    const json badEntries[] = {
        {{"id", "m2"}},                                                   // no name
        {{"id", "m2"}, {"name", "B"}, {"sourcePath", 3}},                  // mistyped optional
        {{"id", "m2"}, {"name", "B"}, {"proxy", {{"ready", "yes"}}}},      // mistyped proxy field
        {{"id", "m2"}, {"name", "B"}, {"proxy", "p"}},                     // proxy not an object
        "m2",
    };
    json document = minimalDocument();
    document["media"] = {{"m1", good}};
    // Shows that m1 is accepted on its own, so an empty table in the loop below can only come from
    // the bad entry beside it.
    EXPECT_EQ(ResolveTimelineDoc::fromJson(document).media.size(), 1u);
    for (const auto& bad : badEntries) {
        document["media"] = {{"m1", good}, {"m2", bad}};
        const auto doc = ResolveTimelineDoc::fromJson(document);
        EXPECT_TRUE(doc.media.empty()) << bad;
        // Losing the media table must not cost the document its tracks.
        EXPECT_EQ(doc.tracks.size(), 1u);
    }
    // Even a valid entry is lost when the table is a list instead of an object keyed by id.
    document["media"] = json::array({good});
    EXPECT_TRUE(ResolveTimelineDoc::fromJson(document).media.empty());
}

TEST(ResolveTimelineDoc, RefusesDocumentsTheEditorCannotUse)
{
    constexpr int64_t top = std::numeric_limits<int64_t>::max();
    struct Case {
        const char* what;
        json patch; // JSON merge patch applied to the minimal document
    };
    const Case cases[] = {
        {"no id", {{"id", nullptr}}},
        {"numeric name", {{"name", 3}}},
        {"no tracks", {{"tracks", nullptr}}},
        {"tracks not a list", {{"tracks", {{"V1", 1}}}}},
    };
    for (const auto& c : cases) {
        json document = minimalDocument();
        // A null in a merge patch deletes the member, so "no id" tests absence. An object patched
        // onto a list replaces it, so "tracks not a list" leaves tracks as {"V1": 1}.
        document.merge_patch(c.patch);
        EXPECT_THROW(ResolveTimelineDoc::fromJson(document), JsonRead::TypeMismatch) << c.what;
    }

    struct TrackCase {
        const char* what;
        const char* pointer;
        json value;
    };
    // A null value here means that the member is removed. The last two rows rely on the duration
    // of 48: a start of top - 47 would end at top + 1, and a sourceIn of top - 10 at top + 38.
    const TrackCase memberCases[] = {
        {"track without label", "/tracks/0/label", nullptr},
        {"track index as text", "/tracks/0/index", "1"},
        {"track name of the wrong type", "/tracks/0/name", 5},
        {"track that is not an object", "/tracks/0", "V1"},
        {"clip without duration", "/tracks/0/clips/0/duration", nullptr},
        {"clip of no frames", "/tracks/0/clips/0/duration", 0},
        {"clip of negative length", "/tracks/0/clips/0/duration", -50},
        {"clip of the most negative length", "/tracks/0/clips/0/duration", std::numeric_limits<int64_t>::min()},
        {"clip start with a fraction", "/tracks/0/clips/0/start", 1.5},
        {"clip sourceIn as text", "/tracks/0/clips/0/sourceIn", "10"},
        {"clip enabled as a number", "/tracks/0/clips/0/enabled", 1},
        {"clip ending beyond the frame range", "/tracks/0/clips/0/start", top - 47},
        {"clip source ending beyond the frame range", "/tracks/0/clips/0/sourceIn", top - 10},
    };
    for (const auto& c : memberCases) {
        json document = minimalDocument();
        const json::json_pointer pointer(c.pointer);
        if (c.value.is_null()) {
            // Erasing works on the object that holds the member, so the pointer is split into its
            // parent and its last token, for example "/tracks/0" and "label".
            document[pointer.parent_pointer()].erase(pointer.back());
        } else {
            document[pointer] = c.value;
        }
        EXPECT_THROW(ResolveTimelineDoc::fromJson(document), JsonRead::TypeMismatch) << c.what;
    }

    // The counterpart of the row starting at top - 47: one frame earlier the end is exactly top
    // and must be accepted, which pins the limit from both sides.
    json lastFrame = minimalDocument();
    lastFrame["tracks"][0]["clips"][0]["start"] = top - 48; // ends exactly at the top of the range
    EXPECT_EQ(ResolveTimelineDoc::fromJson(lastFrame).tracks[0].clips[0].start, top - 48);
    EXPECT_THROW(ResolveTimelineDoc::fromJson(json::array()), JsonRead::TypeMismatch);
}

} // namespace
