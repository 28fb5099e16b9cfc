/*
 * Converts a whole timeline plan between JSON and the struct, handing each list element to the
 * asset or placement type's own conversion. Reading fills a local plan and returns it only at the
 * end, so a throw from any member or list element leaves the caller with nothing. The optional
 * members mirror what the JSON held, while the two lists lose the difference between absent and
 * empty.
 */
#include "Resolve/ProjectRules/ResolveAttachmentTimelinePlan.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveDeliverableContext.h"
#include "Resolve/Review/ResolveRecordJson.h"

ResolveAttachmentTimelinePlan ResolveAttachmentTimelinePlan::fromJson(const nlohmann::json& value)
{
    using namespace JsonRead;
    const Json& json = ResolveRecordJson::object(value);
    ResolveAttachmentTimelinePlan plan;
    plan.workspaceId = string(json, "workspaceId");
    plan.databaseName = string(json, "databaseName");
    plan.fallbackFolderName = string(json, "fallbackFolderName");
    plan.clientName = string(json, "clientName");
    plan.projectName = string(json, "projectName");
    // Unlike the members around it, a malformed map does not throw: {"a": 1} leaves stavraIds
    // absent and the rest of the plan is still read.
    plan.stavraIds = ResolveDeliverableContext::decodeStringMap(json, "stavraIds");
    plan.deliverableName = string(json, "deliverableName");
    plan.frame_rate = number(json, "frame_rate");
    plan.version_number = integer(json, "version_number");
    plan.resolve_edit_version = integer(json, "resolve_edit_version");
    plan.timelineName = string(json, "timelineName");
    plan.versionFound = boolean(json, "versionFound");
    // The fallback covers only a missing or null list. A value that is not an array, or one bad
    // element, throws.
    plan.assets = ResolveRecordJson::optionalList<ResolveAttachmentAsset>(json, "assets").value_or(
        std::vector<ResolveAttachmentAsset>{});
    plan.placements = ResolveRecordJson::optionalList<ResolveAttachmentPlacement>(json, "placements")
                          .value_or(std::vector<ResolveAttachmentPlacement>{});
    return plan;
}

nlohmann::json ResolveAttachmentTimelinePlan::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    JsonWriter::setIfPresent(json, "workspaceId", workspaceId);
    JsonWriter::setIfPresent(json, "databaseName", databaseName);
    JsonWriter::setIfPresent(json, "fallbackFolderName", fallbackFolderName);
    JsonWriter::setIfPresent(json, "clientName", clientName);
    JsonWriter::setIfPresent(json, "projectName", projectName);
    JsonWriter::setIfPresent(json, "stavraIds", stavraIds);
    JsonWriter::setIfPresent(json, "deliverableName", deliverableName);
    JsonWriter::setIfPresent(json, "frame_rate", frame_rate);
    JsonWriter::setIfPresent(json, "version_number", version_number);
    JsonWriter::setIfPresent(json, "resolve_edit_version", resolve_edit_version);
    JsonWriter::setIfPresent(json, "timelineName", timelineName);
    // Presence decides, not the value: a stored false is written, and only an absent one is left
    // out.
    JsonWriter::setIfPresent(json, "versionFound", versionFound);
    // An empty list is written as [], so both keys are in the output whatever the plan holds.
    json["assets"] = ResolveRecordJson::listJson(assets);
    json["placements"] = ResolveRecordJson::listJson(placements);
    return json;
}
