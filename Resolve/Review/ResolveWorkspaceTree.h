// A workspace as the review service describes it: its clients, their projects and
// deliverables, and the recently touched deliverables. The main application hands it
// over as JSON; activity mapping and the peer greeting read it.
#pragma once

#include "Resolve/Review/ResolveRecentDeliverable.h"
#include "Resolve/Review/ResolveTreeClient.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

struct ResolveWorkspaceTree {
    std::string workspace_id;
    std::string workspace_name;
    std::string databaseName;
    bool workspace_synced = false;
    std::vector<ResolveTreeClient> clients;
    std::optional<std::vector<ResolveRecentDeliverable>> recentDeliverables; // absent is not empty
    std::optional<std::string> updated_at; // carried as text, never parsed
    std::optional<bool> unchanged;
    std::optional<bool> include_archived;

    ResolveWorkspaceTree(std::string workspace_id, std::string workspace_name, std::string databaseName,
                         bool workspace_synced, std::vector<ResolveTreeClient> clients,
                         std::optional<std::vector<ResolveRecentDeliverable>> recentDeliverables = std::nullopt,
                         std::optional<std::string> updated_at = std::nullopt,
                         std::optional<bool> unchanged = std::nullopt,
                         std::optional<bool> include_archived = std::nullopt);

    // Throws JsonRead::TypeMismatch when any part of the tree is unreadable: nothing
    // partial is returned.
    static ResolveWorkspaceTree fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};
