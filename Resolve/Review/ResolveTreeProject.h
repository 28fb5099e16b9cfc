// One workspace project as the review service describes it, with its deliverables.
#pragma once

#include "Resolve/Review/ResolveTreeDeliverable.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

struct ResolveTreeProject {
    std::string id;
    std::string name;
    std::optional<std::string> status; // "active", "archived" ...
    std::optional<std::string> resolve_project_name;
    // A JSON number is kept as its round-trip text; a whole value keeps one fractional
    // digit and plain digits at any size (12 becomes "12.0", unlike a deliverable's
    // "12"; 1e16 becomes "10000000000000000.0").
    std::optional<std::string> activity_sort;
    std::optional<std::string> thumbnail;
    std::optional<std::string> updated_at;
    std::vector<ResolveTreeDeliverable> deliverables; // missing or null in JSON: empty

    bool operator==(const ResolveTreeProject&) const = default;

    // The status (absent counts as "active") equals "archived" ignoring case.
    bool isArchived() const;

    // Throws JsonRead::TypeMismatch when the object is not a readable project.
    static ResolveTreeProject fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

template <>
struct std::hash<ResolveTreeProject> {
    size_t operator()(const ResolveTreeProject& record) const;
};
