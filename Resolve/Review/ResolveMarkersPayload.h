// The review feedback of one deliverable version (comments and marked sections) with
// the context the main application attaches to it; the input of marker building.
#pragma once

#include "Resolve/Review/ResolveMarkedSection.h"
#include "Resolve/Review/ResolveMarkerComment.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ResolveMarkersPayload {
    // The JSON keys, in field order.
    static constexpr std::array<std::string_view, 17> codingKeys = {
        "databaseName", "fallbackFolderName", "timeline_name", "clientName", "projectName", "stavraIds",
        "frame_rate", "version_number", "resolve_edit_version", "has_review_feedback", "current_version",
        "next_version", "deliverableName", "watched_folder_path", "render_preset_name", "comments",
        "marked_sections",
    };

    std::optional<std::string> databaseName;
    std::optional<std::string> fallbackFolderName;
    std::optional<std::string> timeline_name;
    std::optional<std::string> clientName;
    std::optional<std::string> projectName;
    std::optional<std::map<std::string, std::string>> stavraIds; // unreadable: absent
    std::optional<double> frame_rate;
    std::optional<int64_t> version_number;
    std::optional<int64_t> resolve_edit_version;
    std::optional<bool> has_review_feedback;
    std::optional<int64_t> current_version;
    std::optional<int64_t> next_version;
    std::optional<std::string> deliverableName;
    std::optional<std::string> watched_folder_path;
    std::optional<std::string> render_preset_name;
    std::vector<ResolveMarkerComment> comments;       // missing or null in JSON: empty
    std::vector<ResolveMarkedSection> marked_sections; // missing or null in JSON: empty

    ResolveMarkersPayload(std::vector<ResolveMarkerComment> comments, std::vector<ResolveMarkedSection> marked_sections,
                          std::optional<double> frame_rate);

    // Throws JsonRead::TypeMismatch when the object or one of its elements is unreadable.
    static ResolveMarkersPayload fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};
