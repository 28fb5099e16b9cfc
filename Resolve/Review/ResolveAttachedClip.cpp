/*
 * Reads a clip from JSON into optional fields, writes it back, and answers which identifier and
 * label stand for it. Reading first makes sure the value is an object, then takes each member
 * under the key that bears its field's name. A field without a value is left out when written, so
 * absence survives a round trip.
 */
#include "Resolve/Review/ResolveAttachedClip.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordHash.h"
#include "Resolve/Review/ResolveRecordJson.h"

std::optional<std::string> ResolveAttachedClip::assetId() const
{
    // Presence decides, not content: an empty file_id still wins over a filled id.
    return file_id ? file_id : id;
}

std::string ResolveAttachedClip::displayLabel() const
{
    if (display_name) return *display_name;
    if (file_name) return *file_name;
    return name.value_or("Attachment");
}

ResolveAttachedClip ResolveAttachedClip::fromJson(const nlohmann::json& value)
{
    using namespace JsonRead;
    const Json& json = ResolveRecordJson::object(value);
    ResolveAttachedClip clip;
    clip.file_id = string(json, "file_id");
    clip.id = string(json, "id");
    clip.file_name = string(json, "file_name");
    clip.name = string(json, "name");
    clip.display_name = string(json, "display_name");
    clip.in_point = number(json, "in_point");
    clip.out_point = number(json, "out_point");
    clip.duration = number(json, "duration");
    clip.type = string(json, "type");
    clip.original_file_path = string(json, "original_file_path");
    return clip;
}

nlohmann::json ResolveAttachedClip::toJson() const
{
    // Starting from an empty object matters, because a default nlohmann value is null and a clip
    // without fields has to come out as {}.
    nlohmann::json json = nlohmann::json::object();
    JsonWriter::setIfPresent(json, "file_id", file_id);
    JsonWriter::setIfPresent(json, "id", id);
    JsonWriter::setIfPresent(json, "file_name", file_name);
    JsonWriter::setIfPresent(json, "name", name);
    JsonWriter::setIfPresent(json, "display_name", display_name);
    JsonWriter::setIfPresent(json, "in_point", in_point);
    JsonWriter::setIfPresent(json, "out_point", out_point);
    JsonWriter::setIfPresent(json, "duration", duration);
    JsonWriter::setIfPresent(json, "type", type);
    JsonWriter::setIfPresent(json, "original_file_path", original_file_path);
    return json;
}

size_t std::hash<ResolveAttachedClip>::operator()(const ResolveAttachedClip& record) const
{
    // These are the ten fields the defaulted equality compares. Hashing anything that equality
    // ignores would let equal clips land in different buckets.
    return ResolveRecordHash::fields(record.file_id, record.id, record.file_name, record.name, record.display_name,
                                     record.in_point, record.out_point, record.duration, record.type,
                                     record.original_file_path);
}
