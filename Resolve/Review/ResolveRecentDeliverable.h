// One entry of a workspace's list of recently touched deliverables.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct ResolveRecentDeliverable {
    std::string id;
    std::string name;
    std::optional<std::string> projectId;
    std::optional<std::string> projectName;
    std::optional<std::string> clientId;
    std::optional<std::string> clientName;
    std::optional<std::string> thumbnail;
    std::optional<std::string> resolve_timeline_name;

    bool operator==(const ResolveRecentDeliverable&) const = default;

    // Throws JsonRead::TypeMismatch when the object is not a readable entry.
    static ResolveRecentDeliverable fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

template <>
struct std::hash<ResolveRecentDeliverable> {
    size_t operator()(const ResolveRecentDeliverable& record) const;
};
