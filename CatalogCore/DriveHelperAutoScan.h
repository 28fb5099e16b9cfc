// Which drives the drive agent scans on its own, as the helper settings store it.
#pragma once

#include <optional>
#include <string_view>

enum class DriveHelperAutoScan {
    destination,
    off,
    // Older settings files hold these two; both mean destination now.
    camera,
    external,
};

// The mode's text in the settings file ("destination", "off", "camera", "external").
std::string_view rawValue(DriveHelperAutoScan mode);
// Nothing for any other text.
std::optional<DriveHelperAutoScan> driveHelperAutoScan(std::string_view raw);
// camera and external give destination; destination and off stay.
DriveHelperAutoScan normalized(DriveHelperAutoScan mode);
