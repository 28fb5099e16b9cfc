// The transfer beacon in orvo-transfer-state.json: a copy or backup of the main
// application is running, since when, in which process and on which paths and volumes.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TransferBeacon {
    bool active = false;
    std::optional<std::string> startedAt; // DriveHelperStatus::timestamp() form
    std::optional<std::string> updatedAt; // last write or heartbeat, same form
    std::optional<int32_t> pid;           // the writer's process
    std::vector<std::string> paths;       // sources and destinations as given, distinct, sorted
    std::vector<std::string> mounts;      // the volumes those paths lie on, distinct, sorted

    bool operator==(const TransferBeacon&) const = default;

    // Absent optional fields are left out.
    nlohmann::json toJson() const;
    // "active", "paths" and "mounts" are required; a wrong type or a pid outside 32
    // bits fails.
    static std::optional<TransferBeacon> fromJson(const nlohmann::json& object);
};
