// What is known of one deliverable's Resolve side (workspace, database, folder, names,
// render preset, frame rate, version and the review service's identifiers). The main
// application reads and writes it; nothing in the suite looks inside.
#pragma once

#include "Resolve/Review/JSONNullString.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

struct ResolveDeliverableContext {
    std::optional<std::string> workspaceId;
    std::optional<std::string> databaseName;
    std::optional<std::string> fallbackFolderName;
    std::optional<std::string> clientName;
    std::optional<std::string> projectName;
    std::optional<std::string> projectId;
    std::optional<std::string> deliverableName;
    std::optional<std::string> timeline_name;
    std::optional<std::string> resolve_timeline_name;
    std::optional<std::string> watched_folder_path;
    std::optional<std::string> render_preset_name;
    std::optional<double> frame_rate;
    std::optional<int64_t> current_version;
    std::optional<bool> workspace_synced;
    std::optional<std::map<std::string, std::string>> stavraIds;

    // Throws JsonRead::TypeMismatch when a member has the wrong type (stavraIds never fails).
    static ResolveDeliverableContext fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;

    // A map member read leniently: an object whose values are all strings or null gives
    // the string members (an empty map is present); anything else, one bad value
    // included, gives nothing.
    static std::optional<std::map<std::string, std::string>> decodeStringMap(const nlohmann::json& object,
                                                                             std::string_view key);
};
