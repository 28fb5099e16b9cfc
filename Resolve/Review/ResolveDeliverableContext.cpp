/*
 * Converts the context between JSON and optional fields under two policies. The plain members are
 * strict: a wrong type ends the whole read with an exception. The stavraIds map goes through
 * decodeStringMap instead, which turns any unreadable map into an absent one, so the rest of the
 * context still loads. Writing leaves out whatever is absent.
 */
#include "Resolve/Review/ResolveDeliverableContext.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordJson.h"

// Takes the enclosing object and a key rather than the member itself, so a missing member and one
// of the wrong type end in the same empty result.
std::optional<std::map<std::string, std::string>> ResolveDeliverableContext::decodeStringMap(
    const nlohmann::json& object, std::string_view key)
{
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_object()) return std::nullopt;
    std::map<std::string, std::string> map;
    for (const auto& [name, value] : found->items()) {
        JSONNullString member;
        // One value that is neither string nor null discards the entries gathered so far as well:
        // {"a": "x", "n": 1} gives nothing, not {"a": "x"}.
        if (value.is_string()) member.value = value.get<std::string>();
        else if (!value.is_null()) return std::nullopt;
        // A null value drops its name without failing the map, so {"a": "x", "b": null} gives
        // {"a": "x"} and the name b does not come back when the context is written.
        if (member.value) map.emplace(name, std::move(*member.value));
    }
    return map;
}

ResolveDeliverableContext ResolveDeliverableContext::fromJson(const nlohmann::json& value)
{
    using namespace JsonRead;
    const Json& json = ResolveRecordJson::object(value);
    ResolveDeliverableContext context;
    context.workspaceId = string(json, "workspaceId");
    context.databaseName = string(json, "databaseName");
    context.fallbackFolderName = string(json, "fallbackFolderName");
    context.clientName = string(json, "clientName");
    context.projectName = string(json, "projectName");
    context.projectId = string(json, "projectId");
    context.deliverableName = string(json, "deliverableName");
    context.timeline_name = string(json, "timeline_name");
    context.resolve_timeline_name = string(json, "resolve_timeline_name");
    context.watched_folder_path = string(json, "watched_folder_path");
    context.render_preset_name = string(json, "render_preset_name");
    context.frame_rate = number(json, "frame_rate");
    context.current_version = integer(json, "current_version");
    context.workspace_synced = boolean(json, "workspace_synced");
    context.stavraIds = decodeStringMap(json, "stavraIds");
    return context;
}

nlohmann::json ResolveDeliverableContext::toJson() const
{
    nlohmann::json json = nlohmann::json::object();
    JsonWriter::setIfPresent(json, "workspaceId", workspaceId);
    JsonWriter::setIfPresent(json, "databaseName", databaseName);
    JsonWriter::setIfPresent(json, "fallbackFolderName", fallbackFolderName);
    JsonWriter::setIfPresent(json, "clientName", clientName);
    JsonWriter::setIfPresent(json, "projectName", projectName);
    JsonWriter::setIfPresent(json, "projectId", projectId);
    JsonWriter::setIfPresent(json, "deliverableName", deliverableName);
    JsonWriter::setIfPresent(json, "timeline_name", timeline_name);
    JsonWriter::setIfPresent(json, "resolve_timeline_name", resolve_timeline_name);
    JsonWriter::setIfPresent(json, "watched_folder_path", watched_folder_path);
    JsonWriter::setIfPresent(json, "render_preset_name", render_preset_name);
    JsonWriter::setIfPresent(json, "frame_rate", frame_rate);
    JsonWriter::setIfPresent(json, "current_version", current_version);
    JsonWriter::setIfPresent(json, "workspace_synced", workspace_synced);
    // An empty map counts as present and is written as {}, which keeps it distinct from a map that
    // was absent or unreadable.
    JsonWriter::setIfPresent(json, "stavraIds", stavraIds);
    return json;
}
