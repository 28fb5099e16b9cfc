/*
 * Reads and writes a payload whose three members are all required, so no partly filled record
 * results from reading.
 */
#include "Resolve/Review/ResolveCommentsPayload.h"

#include "Resolve/Review/ResolveRecordJson.h"

ResolveCommentsPayload ResolveCommentsPayload::fromJson(const nlohmann::json& value)
{
    using namespace ResolveRecordJson;
    const Json& json = object(value);
    // The values fill the struct by position, so their order has to follow its declaration order.
    return {requiredString(json, "deliverableId"), requiredInteger(json, "versionNumber"),
            requiredList<ResolveThreadComment>(json, "comments")};
}

nlohmann::json ResolveCommentsPayload::toJson() const
{
    return {{"deliverableId", deliverableId},
            {"versionNumber", versionNumber},
            {"comments", ResolveRecordJson::listJson(comments)}};
}
