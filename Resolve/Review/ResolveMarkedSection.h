// One marked section of a deliverable version: a stretch the reviewer wants used, or
// taken out ("stricken").
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct ResolveMarkedSection {
    std::string id;
    std::optional<std::string> section_type; // "stricken"; anything else means use
    std::optional<double> start_time;        // seconds, or milliseconds when large
    std::optional<double> end_time;
    std::optional<std::string> section_text;

    bool operator==(const ResolveMarkedSection&) const = default;

    // Throws JsonRead::TypeMismatch when the object is not a readable section.
    static ResolveMarkedSection fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
};
