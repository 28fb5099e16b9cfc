// One comment of a review thread, possibly answering another and carrying a clip.
#pragma once

#include "Resolve/Review/ResolveAttachedClip.h"

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

struct ResolveThreadComment {
    // The JSON keys, in field order, and the older key of the attached clip.
    static constexpr std::array<std::string_view, 12> codingKeys = {
        "id", "content", "parentId", "startTime", "endTime", "completed", "createdAt", "authorName",
        "isClientComment", "authorId", "attachedClip", "attached_clip_data",
    };

    std::string id;
    std::string content; // missing or null in JSON: empty
    std::optional<std::string> parentId;
    std::optional<double> startTime;
    std::optional<double> endTime;
    bool completed = false; // missing or null in JSON: false
    std::optional<std::string> createdAt;
    std::optional<std::string> authorName;
    std::optional<bool> isClientComment;
    std::optional<std::string> authorId;
    std::optional<ResolveAttachedClip> attachedClip; // read from attached_clip_data when absent

    bool operator==(const ResolveThreadComment&) const = default;

    // A copy with `completed` set and every other field as it is.
    ResolveThreadComment withCompleted(bool completed) const;

    // Throws JsonRead::TypeMismatch when the object is not a readable comment.
    static ResolveThreadComment fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

template <>
struct std::hash<ResolveThreadComment> {
    size_t operator()(const ResolveThreadComment& record) const;
};
