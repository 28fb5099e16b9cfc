// One client of a workspace with its projects, as the review service describes it.
#pragma once

#include "Resolve/Review/ResolveTreeProject.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

struct ResolveTreeClient {
    std::string id;
    std::string name;
    std::optional<std::string> resolve_folder_name;
    std::vector<ResolveTreeProject> projects;

    bool operator==(const ResolveTreeClient&) const = default;

    // Throws JsonRead::TypeMismatch when the object is not a readable client.
    static ResolveTreeClient fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

template <>
struct std::hash<ResolveTreeClient> {
    size_t operator()(const ResolveTreeClient& record) const;
};
