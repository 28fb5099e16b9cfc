/*
 * Reads a timeline marker from a JSON object whose six members must all be there, and writes the
 * same six back.
 */
#include "Resolve/Review/ResolveTimelineMarker.h"

#include "Platform/Formats/JsonRead.h"
#include "Resolve/Review/ResolveRecordJson.h"

ResolveTimelineMarker ResolveTimelineMarker::fromJson(const nlohmann::json& value)
{
    using namespace ResolveRecordJson;
    const Json& json = object(value);
    // Filled by position, so the order must follow the field declarations: swapping frame and
    // duration, both int64_t, would still compile.
    return {requiredInteger(json, "frame"),   requiredInteger(json, "duration"), requiredString(json, "color"),
            requiredString(json, "name"),     requiredString(json, "note"),      requiredString(json, "customData")};
}

nlohmann::json ResolveTimelineMarker::toJson() const
{
    return {{"frame", frame}, {"duration", duration}, {"color", color},
            {"name", name},   {"note", note},         {"customData", customData}};
}
