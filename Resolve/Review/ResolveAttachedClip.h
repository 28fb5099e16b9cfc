// A clip attached to a threaded review comment; every field may be absent.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct ResolveAttachedClip {
    std::optional<std::string> file_id;
    std::optional<std::string> id;
    std::optional<std::string> file_name;
    std::optional<std::string> name;
    std::optional<std::string> display_name;
    std::optional<double> in_point;
    std::optional<double> out_point;
    std::optional<double> duration;
    std::optional<std::string> type;
    std::optional<std::string> original_file_path;

    bool operator==(const ResolveAttachedClip&) const = default;

    // file_id, else id.
    std::optional<std::string> assetId() const;
    // The first present of display_name, file_name and name (an empty one included),
    // else "Attachment".
    std::string displayLabel() const;

    // Throws JsonRead::TypeMismatch when the value is not a readable clip object.
    static ResolveAttachedClip fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};

template <>
struct std::hash<ResolveAttachedClip> {
    size_t operator()(const ResolveAttachedClip& record) const;
};
