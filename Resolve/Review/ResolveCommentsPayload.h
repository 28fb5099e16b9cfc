// The threaded comments of one deliverable version.
#pragma once

#include "Resolve/Review/ResolveThreadComment.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct ResolveCommentsPayload {
    std::string deliverableId;
    int64_t versionNumber = 0;
    std::vector<ResolveThreadComment> comments;

    // Throws JsonRead::TypeMismatch when a member is missing or unreadable.
    static ResolveCommentsPayload fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};
