/*
 * Converts a marker comment between JSON and a record in which only the id is required. Other
 * members stay absent when the JSON lacks them, and are then left out on writing, so no default is
 * made up in either direction.
 */
#include "Resolve/Review/ResolveMarkerComment.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordJson.h"

ResolveMarkerComment ResolveMarkerComment::fromJson(const nlohmann::json& value)
{
    using namespace JsonRead;
    const Json& json = ResolveRecordJson::object(value);
    ResolveMarkerComment comment;
    comment.id = ResolveRecordJson::requiredString(json, "id");
    comment.content = string(json, "content");
    comment.start_time = number(json, "start_time");
    comment.end_time = number(json, "end_time");
    // Absent and false remain different states: false is written back, while an absent flag is
    // not.
    comment.completed = boolean(json, "completed");
    comment.created_at = string(json, "created_at");
    comment.client_name = string(json, "client_name");
    comment.author_name = string(json, "author_name");
    comment.attachment_name = string(json, "attachment_name");
    // Kept apart from start_time: neither fills in for the other here, so a caller that wants a
    // fallback has to choose it.
    comment.timestamp = number(json, "timestamp");
    return comment;
}

nlohmann::json ResolveMarkerComment::toJson() const
{
    nlohmann::json json = {{"id", id}};
    JsonWriter::setIfPresent(json, "content", content);
    JsonWriter::setIfPresent(json, "start_time", start_time);
    JsonWriter::setIfPresent(json, "end_time", end_time);
    JsonWriter::setIfPresent(json, "completed", completed);
    JsonWriter::setIfPresent(json, "created_at", created_at);
    JsonWriter::setIfPresent(json, "client_name", client_name);
    JsonWriter::setIfPresent(json, "author_name", author_name);
    JsonWriter::setIfPresent(json, "attachment_name", attachment_name);
    JsonWriter::setIfPresent(json, "timestamp", timestamp);
    return json;
}
