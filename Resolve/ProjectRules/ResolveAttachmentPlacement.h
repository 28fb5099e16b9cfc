// One use of an attachment for one review comment: a stretch of the asset placed at a
// record position of the timeline, all in seconds. Nothing checks that the asset is
// one of the plan's.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct ResolveAttachmentPlacement {
    std::string commentId;
    std::string assetId;
    std::optional<std::string> fileName;
    std::optional<std::string> type;
    double recordSeconds = 0; // where the stretch starts on the timeline
    double inSeconds = 0;     // start of the stretch within the asset
    double outSeconds = 0;    // end of the stretch within the asset

    // Throws JsonRead::TypeMismatch when the object is not a readable placement.
    static ResolveAttachmentPlacement fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};
