// One deliverable of a workspace project as the review service describes it, with the
// lenient readers its sort key and version numbers go through.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct ResolveTreeDeliverable {
    std::string id;
    std::string name;
    std::optional<std::string> resolve_timeline_name;
    std::optional<std::string> watched_folder_path;
    std::optional<std::string> thumbnail;
    std::optional<std::string> activity_sort; // a JSON number is kept as its text
    std::optional<std::string> status;
    std::optional<int64_t> latest_version_number;
    std::optional<int64_t> current_version;

    bool operator==(const ResolveTreeDeliverable&) const = default;

    // The latest version, else the current one, else 1; zero and negatives as they are.
    int64_t versionNumber() const;

    // Throws JsonRead::TypeMismatch when the object is not a readable deliverable.
    static ResolveTreeDeliverable fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;

    // A text member read leniently: a string as it is, a whole number in the 64-bit
    // range as its decimal digits, any other number as its shortest round-trip text;
    // anything else (missing, null, Boolean, array, object) gives nothing.
    static std::optional<std::string> decodeFlexibleString(const nlohmann::json& object, std::string_view key);
    // An integer member read leniently: a whole number, another number truncated toward
    // zero, or a string of an optional sign and ASCII digits within the 64-bit range.
    // Anything else, a number beyond that range included, gives nothing.
    static std::optional<int64_t> decodeFlexibleInt(const nlohmann::json& object, std::string_view key);
};

template <>
struct std::hash<ResolveTreeDeliverable> {
    size_t operator()(const ResolveTreeDeliverable& record) const;
};
