/*
 * Reads the marker payload from JSON and writes it back under the same keys. fromJson builds the
 * object from its two lists and the frame rate, then fills in the context fields one by one;
 * toJson mirrors it. A new field has to be added to both and to codingKeys in the header, as
 * nothing here ties the three together.
 */
#include "Resolve/Review/ResolveMarkersPayload.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveDeliverableContext.h"
#include "Resolve/Review/ResolveRecordJson.h"

// The parameters hide the members of the same name, so std::move acts on the by-value parameters
// and spares a second copy of the lists. The context fields not named here start out absent.
ResolveMarkersPayload::ResolveMarkersPayload(std::vector<ResolveMarkerComment> comments,
                                             std::vector<ResolveMarkedSection> marked_sections,
                                             std::optional<double> frame_rate)
    : frame_rate(frame_rate)
    , comments(std::move(comments))
    , marked_sections(std::move(marked_sections))
{
}

ResolveMarkersPayload ResolveMarkersPayload::fromJson(const nlohmann::json& value)
{
    using namespace JsonRead;
    using ResolveRecordJson::optionalList;
    // This is a reference to the caller's value, not a copy; anything but an object throws here,
    // before a member is read.
    const Json& json = ResolveRecordJson::object(value);
    // A missing or null list becomes empty, but one bad element fails the whole payload rather
    // than being skipped.
    ResolveMarkersPayload payload(optionalList<ResolveMarkerComment>(json, "comments").value_or(std::vector<ResolveMarkerComment>{}),
                                  optionalList<ResolveMarkedSection>(json, "marked_sections").value_or(std::vector<ResolveMarkedSection>{}),
                                  number(json, "frame_rate"));
    payload.databaseName = string(json, "databaseName");
    payload.fallbackFolderName = string(json, "fallbackFolderName");
    payload.timeline_name = string(json, "timeline_name");
    payload.clientName = string(json, "clientName");
    payload.projectName = string(json, "projectName");
    // Unlike its neighbours, this member does not fail the payload when it is unreadable; it is
    // then absent.
    payload.stavraIds = ResolveDeliverableContext::decodeStringMap(json, "stavraIds");
    payload.version_number = integer(json, "version_number");
    payload.resolve_edit_version = integer(json, "resolve_edit_version");
    payload.has_review_feedback = boolean(json, "has_review_feedback");
    payload.current_version = integer(json, "current_version");
    payload.next_version = integer(json, "next_version");
    payload.deliverableName = string(json, "deliverableName");
    payload.watched_folder_path = string(json, "watched_folder_path");
    payload.render_preset_name = string(json, "render_preset_name");
    return payload;
}

nlohmann::json ResolveMarkersPayload::toJson() const
{
    // Starting from an explicit object matters because a default json value is null.
    nlohmann::json json = nlohmann::json::object();
    JsonWriter::setIfPresent(json, "databaseName", databaseName);
    JsonWriter::setIfPresent(json, "fallbackFolderName", fallbackFolderName);
    JsonWriter::setIfPresent(json, "timeline_name", timeline_name);
    JsonWriter::setIfPresent(json, "clientName", clientName);
    JsonWriter::setIfPresent(json, "projectName", projectName);
    JsonWriter::setIfPresent(json, "stavraIds", stavraIds);
    JsonWriter::setIfPresent(json, "frame_rate", frame_rate);
    JsonWriter::setIfPresent(json, "version_number", version_number);
    JsonWriter::setIfPresent(json, "resolve_edit_version", resolve_edit_version);
    JsonWriter::setIfPresent(json, "has_review_feedback", has_review_feedback);
    JsonWriter::setIfPresent(json, "current_version", current_version);
    JsonWriter::setIfPresent(json, "next_version", next_version);
    JsonWriter::setIfPresent(json, "deliverableName", deliverableName);
    JsonWriter::setIfPresent(json, "watched_folder_path", watched_folder_path);
    JsonWriter::setIfPresent(json, "render_preset_name", render_preset_name);
    // Both lists are written even when empty, so a payload read without "comments" comes back with
    // an empty array.
    json["comments"] = ResolveRecordJson::listJson(comments);
    json["marked_sections"] = ResolveRecordJson::listJson(marked_sections);
    return json;
}
