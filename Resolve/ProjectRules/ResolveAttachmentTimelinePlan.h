// A Resolve timeline to be built from the attachments of review comments: the
// deliverable's context, the attachment files and where each one goes. Made by reading
// its JSON form; every field may then be changed.
#pragma once

#include "Resolve/ProjectRules/ResolveAttachmentAsset.h"
#include "Resolve/ProjectRules/ResolveAttachmentPlacement.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ResolveAttachmentTimelinePlan {
    std::optional<std::string> workspaceId;
    std::optional<std::string> databaseName;
    std::optional<std::string> fallbackFolderName;
    std::optional<std::string> clientName;
    std::optional<std::string> projectName;
    std::optional<std::map<std::string, std::string>> stavraIds; // lenient: a bad map reads as absent
    std::optional<std::string> deliverableName;
    std::optional<double> frame_rate;
    std::optional<int64_t> version_number;
    std::optional<int64_t> resolve_edit_version;
    std::optional<std::string> timelineName;
    std::optional<bool> versionFound;
    std::vector<ResolveAttachmentAsset> assets;         // missing or null in JSON: empty
    std::vector<ResolveAttachmentPlacement> placements; // missing or null in JSON: empty

    // Throws JsonRead::TypeMismatch, returning nothing partial, when a member or any
    // asset or placement has the wrong type or lacks a required field.
    static ResolveAttachmentTimelinePlan fromJson(const nlohmann::json& value);
    // Absent optionals are left out; assets and placements are always written.
    nlohmann::json toJson() const;
};
