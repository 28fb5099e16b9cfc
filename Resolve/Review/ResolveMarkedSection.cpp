/*
 * Converts a marked section to and from JSON, with the id required and everything else optional.
 */
#include "Resolve/Review/ResolveMarkedSection.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordJson.h"

ResolveMarkedSection ResolveMarkedSection::fromJson(const nlohmann::json& value)
{
    using namespace JsonRead;
    const Json& json = ResolveRecordJson::object(value);
    ResolveMarkedSection section;
    section.id = ResolveRecordJson::requiredString(json, "id");
    section.section_type = string(json, "section_type");
    // Times are stored as read, with no unit conversion, so code using them has to tell seconds
    // from milliseconds.
    section.start_time = number(json, "start_time");
    section.end_time = number(json, "end_time");
    section.section_text = string(json, "section_text");
    return section;
}

nlohmann::json ResolveMarkedSection::toJson() const
{
    // The id is written even when empty, so the output can be read back.
    nlohmann::json json = {{"id", id}};
    JsonWriter::setIfPresent(json, "section_type", section_type);
    JsonWriter::setIfPresent(json, "start_time", start_time);
    JsonWriter::setIfPresent(json, "end_time", end_time);
    JsonWriter::setIfPresent(json, "section_text", section_text);
    return json;
}
