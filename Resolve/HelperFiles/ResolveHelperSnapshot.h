// What the main application tells the Resolve helper about its Resolve work, as
// resolve-helper-status.json holds it. The helper only reads it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct ResolveHelperSnapshot {
    // The writer's own stamp, ISO-8601 with fractional seconds and a zone; kept as text
    // because only the helper's freshness rule reads it as a date.
    std::string updatedAt;
    std::string phase;      // a short state word of the writer; free text
    std::string statusLine; // one line for the panel
    std::optional<std::string> openProject;
    // Stamps the helper only compares for change, in whatever form the writer chose.
    std::optional<std::string> lastSavedAt;
    std::optional<std::string> lastUploadedAt;
    std::optional<std::string> lastUploadedProject;
    std::optional<std::string> lastError; // an empty text counts as none

    bool operator==(const ResolveHelperSnapshot&) const = default;

    // Empty updatedAt, phase "idle", statusLine "Resolve helper idle", nothing else.
    static const ResolveHelperSnapshot& empty();

    // Absent optional fields are left out.
    nlohmann::json toJson() const;
    // Strict: updatedAt, phase and statusLine must be texts; the optional fields may be
    // missing or null; any member of the wrong type fails the record. Unknown members
    // are ignored.
    static std::optional<ResolveHelperSnapshot> fromJson(const nlohmann::json& object);
};
