/*
 * Builds the root of the workspace tree and converts it to and from JSON. Reading descends through
 * clients, projects and deliverables by way of each type's fromJson, and an exception at any depth
 * leaves before a tree exists. Writing descends the same way and drops optionals that are absent.
 */
#include "Resolve/Review/ResolveWorkspaceTree.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordJson.h"

// Parameters carry the members' names, so in the initialisers the name inside the parentheses
// means the parameter. Code added to the body would see the moved-from parameters too, and would
// need this-> to reach the members.
ResolveWorkspaceTree::ResolveWorkspaceTree(std::string workspace_id, std::string workspace_name,
                                           std::string databaseName, bool workspace_synced,
                                           std::vector<ResolveTreeClient> clients,
                                           std::optional<std::vector<ResolveRecentDeliverable>> recentDeliverables,
                                           std::optional<std::string> updated_at, std::optional<bool> unchanged,
                                           std::optional<bool> include_archived)
    : workspace_id(std::move(workspace_id))
    , workspace_name(std::move(workspace_name))
    , databaseName(std::move(databaseName))
    , workspace_synced(workspace_synced)
    , clients(std::move(clients))
    , recentDeliverables(std::move(recentDeliverables))
    , updated_at(std::move(updated_at))
    , unchanged(unchanged)
    , include_archived(include_archived)
{
}

ResolveWorkspaceTree ResolveWorkspaceTree::fromJson(const nlohmann::json& value)
{
    using namespace ResolveRecordJson;
    const Json& json = object(value);
    // C++ does not fix the order in which these arguments are evaluated, so with several
    // unreadable members any of them may be the one reported.
    return ResolveWorkspaceTree(requiredString(json, "workspace_id"), requiredString(json, "workspace_name"),
                                requiredString(json, "databaseName"), requiredBoolean(json, "workspace_synced"),
                                requiredList<ResolveTreeClient>(json, "clients"),
                                optionalList<ResolveRecentDeliverable>(json, "recentDeliverables"),
                                JsonRead::string(json, "updated_at"), JsonRead::boolean(json, "unchanged"),
                                JsonRead::boolean(json, "include_archived"));
}

nlohmann::json ResolveWorkspaceTree::toJson() const
{
    nlohmann::json json = {
        {"workspace_id", workspace_id},
        {"workspace_name", workspace_name},
        {"databaseName", databaseName},
        {"workspace_synced", workspace_synced},
        {"clients", ResolveRecordJson::listJson(clients)},
    };
    // Tests presence, not emptiness: a list that was read as empty is written as an empty array,
    // an absent one gets no key.
    if (recentDeliverables) json["recentDeliverables"] = ResolveRecordJson::listJson(*recentDeliverables);
    JsonWriter::setIfPresent(json, "updated_at", updated_at);
    JsonWriter::setIfPresent(json, "unchanged", unchanged);
    JsonWriter::setIfPresent(json, "include_archived", include_archived);
    return json;
}
