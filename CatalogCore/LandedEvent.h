// One newly landed file on a watched destination drive, one line of the landed-events
// journal.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

struct LandedEvent {
    std::string abs;     // absolute path of the file
    std::string driveId; // catalog drive id of the watched drive
    std::string rel;     // path relative to the drive's root, as found on disk
    std::optional<int64_t> size;
    std::optional<double> mtime;    // seconds since 1970
    std::optional<std::string> at;  // DriveHelperStatus::timestamp() of the record

    bool operator==(const LandedEvent&) const = default;

    // Absent optional fields are left out.
    nlohmann::json toJson() const;
    // abs, driveId and rel are required texts; the rest may be missing or null.
    static std::optional<LandedEvent> fromJson(const nlohmann::json& object);
};
