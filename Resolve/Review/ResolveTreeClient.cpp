/*
 * Converts a client and its nested projects to and from JSON, and hashes the whole subtree through
 * the hashes of its parts.
 */
#include "Resolve/Review/ResolveTreeClient.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordHash.h"
#include "Resolve/Review/ResolveRecordJson.h"

ResolveTreeClient ResolveTreeClient::fromJson(const nlohmann::json& value)
{
    using namespace ResolveRecordJson;
    const Json& json = object(value);
    ResolveTreeClient client;
    client.id = requiredString(json, "id");
    client.name = requiredString(json, "name");
    client.resolve_folder_name = JsonRead::string(json, "resolve_folder_name");
    // Unlike a project's deliverables, this list must be present; an unreadable project in it
    // fails the whole client.
    client.projects = requiredList<ResolveTreeProject>(json, "projects");
    return client;
}

nlohmann::json ResolveTreeClient::toJson() const
{
    nlohmann::json json = {{"id", id}, {"name", name}};
    JsonWriter::setIfPresent(json, "resolve_folder_name", resolve_folder_name);
    // Written even when empty, since fromJson refuses a client without it.
    json["projects"] = ResolveRecordJson::listJson(projects);
    return json;
}

size_t std::hash<ResolveTreeClient>::operator()(const ResolveTreeClient& record) const
{
    return ResolveRecordHash::fields(record.id, record.name, record.resolve_folder_name, record.projects);
}
