/*
 * Converts a thread comment between its JSON object and the struct, and hashes it for unordered
 * containers. Reading demands an id and lets the other members be missing; writing leaves absent
 * optionals out instead of writing null. The clip may be read from either of two keys but is
 * written under one, so the two directions are not exact mirrors.
 */
#include "Resolve/Review/ResolveThreadComment.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordHash.h"
#include "Resolve/Review/ResolveRecordJson.h"

namespace {

std::optional<ResolveAttachedClip> clipMember(const nlohmann::json& object, std::string_view key)
{
    const auto found = object.find(key);
    // A null member counts as missing, which lets the caller go on to the other key.
    if (found == object.end() || found->is_null()) return std::nullopt;
    return ResolveAttachedClip::fromJson(*found);
}

} // namespace

ResolveThreadComment ResolveThreadComment::withCompleted(bool completed) const
{
    ResolveThreadComment copy = *this;
    copy.completed = completed;
    return copy;
}

ResolveThreadComment ResolveThreadComment::fromJson(const nlohmann::json& value)
{
    using namespace JsonRead;
    const Json& json = ResolveRecordJson::object(value);
    ResolveThreadComment comment;
    comment.id = ResolveRecordJson::requiredString(json, "id");
    comment.content = string(json, "content").value_or("");
    comment.parentId = string(json, "parentId");
    comment.startTime = number(json, "startTime");
    comment.endTime = number(json, "endTime");
    comment.completed = boolean(json, "completed").value_or(false);
    comment.createdAt = string(json, "createdAt");
    comment.authorName = string(json, "authorName");
    comment.isClientComment = boolean(json, "isClientComment");
    comment.authorId = string(json, "authorId");
    comment.attachedClip = clipMember(json, "attachedClip");
    // The older key is consulted only when the first gave no clip, so attachedClip wins when both
    // are present.
    if (!comment.attachedClip) comment.attachedClip = clipMember(json, "attached_clip_data");
    return comment;
}

nlohmann::json ResolveThreadComment::toJson() const
{
    // These three are written every time: a comment read without completed comes back with false.
    nlohmann::json json = {{"id", id}, {"content", content}, {"completed", completed}};
    JsonWriter::setIfPresent(json, "parentId", parentId);
    JsonWriter::setIfPresent(json, "startTime", startTime);
    JsonWriter::setIfPresent(json, "endTime", endTime);
    JsonWriter::setIfPresent(json, "createdAt", createdAt);
    JsonWriter::setIfPresent(json, "authorName", authorName);
    JsonWriter::setIfPresent(json, "isClientComment", isClientComment);
    JsonWriter::setIfPresent(json, "authorId", authorId);
    // A clip read from attached_clip_data is written back under attachedClip.
    if (attachedClip) json["attachedClip"] = attachedClip->toJson();
    return json;
}

size_t std::hash<ResolveThreadComment>::operator()(const ResolveThreadComment& record) const
{
    // These are the fields the defaulted equality compares. Hashing anything equality ignores
    // would let equal records hash apart.
    return ResolveRecordHash::fields(record.id, record.content, record.parentId, record.startTime, record.endTime,
                                     record.completed, record.createdAt, record.authorName, record.isClientComment,
                                     record.authorId, record.attachedClip);
}
