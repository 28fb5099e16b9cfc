// The drive agent's status as drive-helper-status.json holds it: what it does, the
// drive concerned, the progress of a scan and the queue behind it.
#pragma once

#include "CatalogCore/DriveHelperPhase.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DriveHelperSnapshot {
    std::string updatedAt; // DriveHelperStatus::timestamp() of the write
    DriveHelperPhase phase = DriveHelperPhase::idle;
    std::optional<std::string> volumeName;
    std::optional<std::string> driveId;
    int64_t filesScanned = 0;
    std::optional<std::string> lastMessage; // one line for the user
    std::optional<std::string> currentPath;
    std::vector<std::string> queuedDrives; // names of drives waiting for a scan
    std::optional<std::string> deferredReason;
    std::optional<double> filesPerSecond;
    std::optional<std::string> scanStartedAt; // as the caller formatted it
    bool paused = false; // the control file's pause flag at the time of the write

    bool operator==(const DriveHelperSnapshot&) const = default;

    // Idle, nothing scanned, nothing queued, not paused, no optional field.
    static const DriveHelperSnapshot& empty();

    // Absent optional fields are left out.
    nlohmann::json toJson() const;
    // Every key optional (missing or null: the field's default); a value of the wrong
    // type or an unknown phase fails.
    static std::optional<DriveHelperSnapshot> fromJson(const nlohmann::json& object);
};
