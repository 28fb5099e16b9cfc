/*
 * Reads and writes a recent-deliverable entry as JSON and hashes it, so that it can serve as a key
 * in unordered containers. The three functions name the same eight fields.
 */
#include "Resolve/Review/ResolveRecentDeliverable.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordHash.h"
#include "Resolve/Review/ResolveRecordJson.h"

ResolveRecentDeliverable ResolveRecentDeliverable::fromJson(const nlohmann::json& value)
{
    using namespace ResolveRecordJson;
    const Json& json = object(value);
    ResolveRecentDeliverable recent;
    // Only id and name are required: either one missing or null throws, while the members below
    // may be absent.
    recent.id = requiredString(json, "id");
    recent.name = requiredString(json, "name");
    recent.projectId = JsonRead::string(json, "projectId");
    recent.projectName = JsonRead::string(json, "projectName");
    recent.clientId = JsonRead::string(json, "clientId");
    recent.clientName = JsonRead::string(json, "clientName");
    recent.thumbnail = JsonRead::string(json, "thumbnail");
    recent.resolve_timeline_name = JsonRead::string(json, "resolve_timeline_name");
    return recent;
}

nlohmann::json ResolveRecentDeliverable::toJson() const
{
    // nlohmann reads a list of pairs that each begin with a string as an object, not as an array.
    nlohmann::json json = {{"id", id}, {"name", name}};
    JsonWriter::setIfPresent(json, "projectId", projectId);
    JsonWriter::setIfPresent(json, "projectName", projectName);
    JsonWriter::setIfPresent(json, "clientId", clientId);
    JsonWriter::setIfPresent(json, "clientName", clientName);
    JsonWriter::setIfPresent(json, "thumbnail", thumbnail);
    JsonWriter::setIfPresent(json, "resolve_timeline_name", resolve_timeline_name);
    return json;
}

size_t std::hash<ResolveRecentDeliverable>::operator()(const ResolveRecentDeliverable& record) const
{
    // Field order affects the result. A field left out here would only cause more collisions, but
    // one that equality ignores would break lookups.
    return ResolveRecordHash::fields(record.id, record.name, record.projectId, record.projectName, record.clientId,
                                     record.clientName, record.thumbnail, record.resolve_timeline_name);
}
