// One attachment file of a review comment, as an attachment timeline plan lists it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct ResolveAttachmentAsset {
    std::string assetId;
    std::optional<std::string> fileName;
    std::optional<std::string> type; // the asset's kind, as the review service sends it
    std::optional<std::string> localPath;
    std::optional<std::string> original_file_path;

    // An asset is identified by its assetId.
    const std::string& id() const { return assetId; }

    // Throws JsonRead::TypeMismatch when the object is not a readable asset.
    static ResolveAttachmentAsset fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};
