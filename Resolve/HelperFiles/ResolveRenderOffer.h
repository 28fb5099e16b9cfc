// A finished Resolve render that the main application offers to upload to the review
// service, as resolve-render-offer.json holds it. Only the main application changes
// an offer's state, by writing the offer again.
#pragma once

#include "Platform/Process/Clock.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ResolveRenderOffer {
    enum class State { pending, uploading, uploaded, failed, dismissed };

    std::string id; // the object of the upload and dismiss requests
    State state = State::pending;
    std::string filePath;
    std::string fileName; // shown to the user
    int64_t fileSize = 0; // bytes
    std::optional<std::string> deliverableId;
    std::optional<std::string> deliverableName;
    std::optional<std::string> projectId;
    std::optional<std::string> projectName;
    std::optional<int64_t> targetVersion; // absent: the upload becomes a new version
    std::optional<std::string> expectedOutputName;
    bool perfectMatch = false; // the render is exactly the expected output
    std::optional<std::string> message;
    std::optional<double> uploadProgress; // 0 to 1 as written; readers clamp
    Date updatedAt;

    bool operator==(const ResolveRenderOffer&) const = default;

    // "new version" without a target version, "FINAL" above 99, else "v" and the
    // number ("v0", "v99", "v-1").
    std::string versionLabel() const;
    // An upload may be asked for from pending and failed only.
    bool canUpload() const;

    // updatedAt as ISO-8601 UTC in whole seconds; absent optional fields are left out.
    // A non-finite uploadProgress makes the record unencodable (JsonWriter refuses it).
    nlohmann::json toJson() const;
    // Strict: every required member present with its type, state one of the five
    // names, updatedAt date text (fractions and zone offsets accepted); optional
    // members may be missing or null. Unknown members are ignored.
    static std::optional<ResolveRenderOffer> fromJson(const nlohmann::json& object);
};

// "pending", "uploading", "uploaded", "failed", "dismissed".
std::string_view rawValue(ResolveRenderOffer::State state);
// Nothing for any other text.
std::optional<ResolveRenderOffer::State> resolveRenderOfferState(std::string_view raw);
