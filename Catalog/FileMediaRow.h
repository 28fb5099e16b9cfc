// Probed media facts of one file; each is absent until a probe reported it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct FileMediaRow {
    std::optional<double> durationSeconds;
    std::optional<std::string> startTimecode;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<double> frameRate;

    bool operator==(const FileMediaRow&) const = default;
};
