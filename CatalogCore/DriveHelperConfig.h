// The drive agent's settings in orvo-helper.json: which drives it scans on its own and
// whether scans wait for running transfers. The main application saves them; the agent
// loads them anew whenever it decides about a scan.
#pragma once

#include "CatalogCore/DriveHelperAutoScan.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

struct DriveHelperConfig {
    DriveHelperAutoScan autoScan = DriveHelperAutoScan::destination;
    // When true, a scan waits while a running transfer involves the drive.
    bool pauseDuringTransfers = true;

    bool operator==(const DriveHelperConfig&) const = default;

    // Destination drives, pausing during transfers.
    static DriveHelperConfig defaults();

    // <support root>/orvo-helper.json
    static std::string url();

    // The settings, or defaults() when the file is missing or any part of it is
    // undecodable. camera and external load as destination.
    static DriveHelperConfig load();
    // Replaces the file (pretty-printed, sorted keys); failures are ignored.
    static void save(const DriveHelperConfig& config);

    nlohmann::json toJson() const;
    // Missing or null keys take the defaults; a wrong type or an unknown mode fails.
    static std::optional<DriveHelperConfig> fromJson(const nlohmann::json& object);
};
