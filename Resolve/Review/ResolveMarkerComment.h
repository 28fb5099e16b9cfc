// One review comment with its time range, as the review service sends it with the
// feedback of a deliverable version.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct ResolveMarkerComment {
    std::string id;
    std::optional<std::string> content;
    std::optional<double> start_time; // seconds from the timeline's start
    std::optional<double> end_time;
    std::optional<bool> completed;
    std::optional<std::string> created_at; // ISO-8601 text
    std::optional<std::string> client_name; // shown in preference to author_name
    std::optional<std::string> author_name;
    std::optional<std::string> attachment_name;
    std::optional<double> timestamp; // the comment's point in time when start_time is absent

    bool operator==(const ResolveMarkerComment&) const = default;

    // Throws JsonRead::TypeMismatch when the object is not a readable comment.
    static ResolveMarkerComment fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};
