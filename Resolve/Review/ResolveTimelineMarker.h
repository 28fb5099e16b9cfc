// One marker to be placed on a Resolve timeline, made from a review comment or section.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

struct ResolveTimelineMarker {
    int64_t frame = 0;    // from the timeline's start
    int64_t duration = 1; // frames
    std::string color;    // Resolve's colour name
    std::string name;
    std::string note;
    std::string customData; // tag naming the review object it came from

    bool operator==(const ResolveTimelineMarker&) const = default;

    // Throws JsonRead::TypeMismatch when a member is missing or of another type.
    static ResolveTimelineMarker fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};
