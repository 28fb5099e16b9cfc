// One known drive as the catalog's `drives` table records it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct DriveRow {
    std::string driveId;
    std::optional<std::string> diskUUID;
    std::string name;
    std::optional<std::string> mountPath;
    std::optional<int64_t> totalSize;
    std::optional<int64_t> freeSpace;
    std::optional<std::string> lastSeen;
    std::optional<std::string> lastScanAt;
    bool connected = false;
};
