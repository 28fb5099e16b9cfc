/*
 * Converts one placement between its JSON object and the struct. Both ids and all three times must
 * be there to read it, while fileName and type may be missing and are then left out again on
 * writing.
 */
#include "Resolve/ProjectRules/ResolveAttachmentPlacement.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordJson.h"

ResolveAttachmentPlacement ResolveAttachmentPlacement::fromJson(const nlohmann::json& value)
{
    using namespace ResolveRecordJson;
    const Json& json = object(value);
    ResolveAttachmentPlacement placement;
    placement.commentId = requiredString(json, "commentId");
    placement.assetId = requiredString(json, "assetId");
    placement.fileName = JsonRead::string(json, "fileName");
    placement.type = JsonRead::string(json, "type");
    // A missing or null time throws instead of leaving the struct's default 0, which would pass
    // for a real position.
    placement.recordSeconds = requiredNumber(json, "recordSeconds");
    placement.inSeconds = requiredNumber(json, "inSeconds");
    placement.outSeconds = requiredNumber(json, "outSeconds");
    return placement;
}

nlohmann::json ResolveAttachmentPlacement::toJson() const
{
    nlohmann::json json = {{"commentId", commentId}, {"assetId", assetId}};
    JsonWriter::setIfPresent(json, "fileName", fileName);
    JsonWriter::setIfPresent(json, "type", type);
    // Written even when 0, because fromJson refuses a placement without them.
    json["recordSeconds"] = recordSeconds;
    json["inSeconds"] = inSeconds;
    json["outSeconds"] = outSeconds;
    return json;
}
