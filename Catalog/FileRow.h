// One catalogued file or folder of a drive, as searches and listings return it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FileRow {
    std::string driveId;
    std::string relativePath;
    std::string fileName;
    std::optional<int64_t> fileSize;
    bool isDirectory = false;
    std::optional<std::string> lastSeen;
    bool reachable = false;
    std::optional<double> mtime;

    // "<driveId>|<relativePath>": a display identity only, since both parts may hold "|".
    std::string id() const { return driveId + "|" + relativePath; }

    bool operator==(const FileRow&) const = default;
};
