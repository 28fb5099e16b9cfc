// The part a mounted volume plays for the drive workflow.
#pragma once

#include <optional>
#include <string_view>

enum class DriveCatalogRole {
    system,      // the startup disk and the system's other volumes
    origin,      // a camera card or other source medium
    destination, // a drive that media is copied onto
};

// "system", "origin" or "destination".
std::string_view rawValue(DriveCatalogRole role);
// Nothing for any other text.
std::optional<DriveCatalogRole> driveCatalogRole(std::string_view raw);
