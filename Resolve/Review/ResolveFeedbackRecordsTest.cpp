/*
 * Pins down how the review records treat missing, null and wrongly typed JSON, and what they write
 * back. Reading is strict for most members and lenient for the stavraIds map, and defaults filled
 * in while reading show up in the output. The last test covers the contract between equality and
 * hashing that unordered containers depend on.
 */
#include "Platform/Formats/JsonRead.h"
#include "Resolve/Review/ResolveCommentsPayload.h"
#include "Resolve/Review/ResolveMarkersPayload.h"
#include "Resolve/Review/ResolveTimelineMarker.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

using nlohmann::json;

TEST(ResolveFeedbackRecordsTest, MarkersPayloadDefaultsAndFailures)
{
    // A missing, an empty and a null comments list all read as no comments, and both lists are
    // written out even when the input had neither.
    for (const json& source : {json::object(), json({{"comments", json::array()}}), json({{"comments", nullptr}})}) {
        const auto payload = ResolveMarkersPayload::fromJson(source);
        EXPECT_TRUE(payload.comments.empty() && payload.marked_sections.empty());
        EXPECT_FALSE(payload.frame_rate || payload.stavraIds || payload.databaseName);
        EXPECT_EQ(payload.toJson(), json({{"comments", json::array()}, {"marked_sections", json::array()}}));
    }
    // An integer in the JSON is accepted for a floating-point field.
    EXPECT_EQ(ResolveMarkersPayload::fromJson({{"frame_rate", 25}}).frame_rate, 25.0);
    EXPECT_EQ(ResolveMarkersPayload::fromJson({{"stavraIds", {{"a", "x"}, {"b", nullptr}}}}).stavraIds,
              (std::map<std::string, std::string>{{"a", "x"}}));
    // The number in the map costs only the map; projectName beside it is still read.
    const auto badMap = ResolveMarkersPayload::fromJson({{"stavraIds", {{"n", 1}}}, {"projectName", "P"}});
    EXPECT_FALSE(badMap.stavraIds);
    EXPECT_EQ(badMap.projectName, "P");

    // One fault per entry: a string for a number, a comment without its id, a section with a
    // string time, and a string where a list belongs.
    const json bad[] = {
        {{"frame_rate", "25"}},
        {{"comments", json::array({{{"content", "no id"}}})}},
        {{"marked_sections", json::array({{{"id", "s"}, {"start_time", "1"}}})}},
        {{"comments", "none"}},
    };
    for (const json& source : bad) EXPECT_THROW(ResolveMarkersPayload::fromJson(source), JsonRead::TypeMismatch) << source;

    // Includes a false flag and an empty map, which have to be written back as present values and
    // not dropped as if absent.
    json full = {{"databaseName", "db"}, {"frame_rate", 24.0}, {"version_number", 3}, {"has_review_feedback", false},
                 {"stavraIds", json::object()},
                 {"comments", json::array({{{"id", "c1"}, {"content", "x"}, {"start_time", 1.5}, {"completed", false}}})},
                 {"marked_sections", json::array({{{"id", "s1"}, {"section_type", "stricken"}, {"end_time", 2.0}}})}};
    EXPECT_EQ(ResolveMarkersPayload::fromJson(full).toJson(), full);
    const ResolveTimelineMarker marker{5, 2, "Green", "Used", "USE", "stavra:section:s1"};
    EXPECT_EQ(ResolveTimelineMarker::fromJson(marker.toJson()), marker);
    EXPECT_THROW(ResolveTimelineMarker::fromJson({{"frame", 1}}), JsonRead::TypeMismatch);
}

TEST(ResolveFeedbackRecordsTest, ThreadCommentsAndClips)
{
    // Only the id is needed here. Content and completed get defaults, and those defaults are
    // written out.
    const auto bare = ResolveThreadComment::fromJson({{"id", "c"}});
    EXPECT_EQ(bare.content, "");
    EXPECT_FALSE(bare.completed);
    EXPECT_EQ(bare.toJson(), json({{"id", "c"}, {"content", ""}, {"completed", false}}));

    // A null attachedClip counts as absent, so the clip comes from attached_clip_data; writing
    // then uses the attachedClip key alone.
    const auto older = ResolveThreadComment::fromJson(
        {{"id", "c"}, {"attachedClip", nullptr}, {"attached_clip_data", {{"file_id", "f1"}, {"in_point", 1}}}});
    ASSERT_TRUE(older.attachedClip);
    EXPECT_EQ(older.attachedClip->assetId(), "f1");
    EXPECT_TRUE(older.toJson().contains("attachedClip"));
    EXPECT_FALSE(older.toJson().contains("attached_clip_data"));
    // When both keys hold a clip, attachedClip wins.
    const auto both = ResolveThreadComment::fromJson(
        {{"id", "c"}, {"attachedClip", {{"file_id", "new"}}}, {"attached_clip_data", {{"file_id", "old"}}}});
    EXPECT_EQ(both.attachedClip->assetId(), "new");
    // A wrongly typed attachedClip fails the read even though the other key holds a readable clip;
    // the fallback is for absence, not for errors.
    EXPECT_THROW(ResolveThreadComment::fromJson({{"id", "c"}, {"attachedClip", 3}, {"attached_clip_data", {{"id", "a"}}}}),
                 JsonRead::TypeMismatch);
    EXPECT_THROW(ResolveThreadComment::fromJson({{"id", "c"}, {"attached_clip_data", "x"}}), JsonRead::TypeMismatch);
    EXPECT_THROW(ResolveThreadComment::fromJson({{"id", "c"}, {"completed", "yes"}}), JsonRead::TypeMismatch);

    ResolveAttachedClip clip;
    EXPECT_EQ(clip.displayLabel(), "Attachment");
    EXPECT_EQ(clip.assetId(), std::nullopt);
    clip.id = "a1";
    clip.file_name = "shot.mov";
    EXPECT_EQ(clip.assetId(), "a1");
    EXPECT_EQ(clip.displayLabel(), "shot.mov");
    // An empty display name is present, so it hides the file name.
    clip.display_name = "";
    EXPECT_EQ(clip.displayLabel(), "");

    ResolveThreadComment withClip = ResolveThreadComment::fromJson({{"id", "c"}, {"content", "x"}, {"attachedClip", {{"id", "a"}}}});
    // withCompleted returns a changed copy: withClip keeps its own flag, and switching the copy
    // back makes the two equal again.
    const ResolveThreadComment done = withClip.withCompleted(true);
    EXPECT_TRUE(done.completed);
    EXPECT_EQ(done.withCompleted(false), withClip);
    EXPECT_NE(std::hash<ResolveThreadComment>{}(done), std::hash<ResolveThreadComment>{}(withClip));
    EXPECT_EQ((std::unordered_set<ResolveAttachedClip>{clip, clip}.size()), 1u);
}

TEST(ResolveFeedbackRecordsTest, CommentsPayload)
{
    const json source = {{"deliverableId", "d"}, {"versionNumber", 2}, {"comments", json::array({{{"id", "c"}}})}};
    const auto payload = ResolveCommentsPayload::fromJson(source);
    EXPECT_EQ(payload.comments.size(), 1u);
    // Compares the second output with the first rather than with the source, because the source
    // comment lacks the content and completed members that writing adds.
    EXPECT_EQ(ResolveCommentsPayload::fromJson(payload.toJson()).toJson(), payload.toJson());
    for (const char* missing : {"versionNumber", "comments", "deliverableId"}) {
        json partial = source;
        partial.erase(missing);
        EXPECT_THROW(ResolveCommentsPayload::fromJson(partial), JsonRead::TypeMismatch) << missing;
    }
}

// Records that compare equal hash equal, and a hash never fails, whatever the text's
// encoding.
TEST(ResolveFeedbackRecordsTest, HashesAgreeWithEqualityAndNeverThrow)
{
    // Both helpers start from the same minimal record, so a pair can differ only through the
    // change applied to it.
    const auto clipWith = [](auto change) {
        ResolveAttachedClip clip;
        clip.file_id = "f";
        change(clip);
        return clip;
    };
    const auto commentWith = [](auto change) {
        ResolveThreadComment comment;
        comment.id = "c";
        change(comment);
        return comment;
    };
    // Each pair compares equal and hashes alike, without throwing.
    const auto expectEqualHashes = [](const auto& pairs) {
        for (const auto& [a, b] : pairs) {
            using Record = std::decay_t<decltype(a)>;
            // Equality is asserted first, since equal hashes are required only of equal records.
            ASSERT_EQ(a, b);
            size_t hashA = 0, hashB = 0;
            ASSERT_NO_THROW(hashA = std::hash<Record>{}(a));
            ASSERT_NO_THROW(hashB = std::hash<Record>{}(b));
            EXPECT_EQ(hashA, hashB);
        }
    };
    // The pairs hold two kinds of risk. 0.0 and -0.0 compare equal but differ in their bits, so
    // hashing raw bytes would separate them. The others hold text that is not valid UTF-8, on
    // which a strict JSON dump would throw.
    const std::pair<ResolveAttachedClip, ResolveAttachedClip> clips[] = {
        {clipWith([](auto& c) { c.in_point = 0.0; }), clipWith([](auto& c) { c.in_point = -0.0; })},
        {clipWith([](auto& c) { c.out_point = 0.0; }), clipWith([](auto& c) { c.out_point = -0.0; })},
        {clipWith([](auto& c) { c.duration = -0.0; }), clipWith([](auto& c) { c.duration = 0.0; })},
        {clipWith([](auto& c) { c.file_name = "caf\xE9.mov"; }), clipWith([](auto& c) { c.file_name = "caf\xE9.mov"; })},
        {clipWith([](auto& c) { c.name = "\xFF\xFE"; }), clipWith([](auto& c) { c.name = "\xFF\xFE"; })},
    };
    expectEqualHashes(clips);

    const std::pair<ResolveThreadComment, ResolveThreadComment> comments[] = {
        {commentWith([](auto& c) { c.startTime = 0.0; }), commentWith([](auto& c) { c.startTime = -0.0; })},
        {commentWith([](auto& c) { c.endTime = -0.0; }), commentWith([](auto& c) { c.endTime = 0.0; })},
        {commentWith([&](auto& c) { c.attachedClip = clips[0].first; }),
         commentWith([&](auto& c) { c.attachedClip = clips[0].second; })},
        {commentWith([](auto& c) { c.authorName = "Ren\xE9"; }), commentWith([](auto& c) { c.authorName = "Ren\xE9"; })},
        {commentWith([](auto& c) { c.content = "\xC3"; }), commentWith([](auto& c) { c.content = "\xC3"; })},
    };
    expectEqualHashes(comments);
    // Absent still differs from present.
    EXPECT_NE(std::hash<ResolveAttachedClip>{}(clipWith([](auto&) {})), std::hash<ResolveAttachedClip>{}(clips[0].first));
    // The set keeps one element only if hash and equality both treat the signed zeros as the same.
    EXPECT_EQ((std::unordered_set<ResolveThreadComment>{comments[0].first, comments[0].second}.size()), 1u);
}

} // namespace
