// Requests to the drive agent in drive-helper-control.json: pause all scanning, or
// cancel the running scan of one drive.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct DriveHelperControl {
    bool paused = false;
    std::optional<std::string> cancelDriveId; // drive whose running scan is to stop
    std::optional<std::string> updatedAt;     // DriveHelperStatus::timestamp() of the last write

    bool operator==(const DriveHelperControl&) const = default;

    // Not paused, no cancel request, never written.
    static DriveHelperControl none();

    // Absent optional fields are left out.
    nlohmann::json toJson() const;
    // "paused" is required; the other two keys may be missing or null.
    static std::optional<DriveHelperControl> fromJson(const nlohmann::json& object);
};
