// What the drive agent is doing, as its status file names it.
#pragma once

#include <optional>
#include <string_view>

enum class DriveHelperPhase { idle, watching, scanning, deferred };

// "idle", "watching", "scanning" or "deferred".
std::string_view rawValue(DriveHelperPhase phase);
// Nothing for any other text.
std::optional<DriveHelperPhase> driveHelperPhase(std::string_view raw);
