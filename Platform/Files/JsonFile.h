// The small JSON state files the suite shares with the main application: read whole,
// written whole by atomic replacement.
#pragma once

#include "Platform/Formats/JsonWriter.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <sys/types.h>

namespace JsonFile {

// No state file is ever near this size; a larger one is refused unread.
inline constexpr size_t largestStateFile = 512 * 1024;

// The file's JSON object; nothing when the file is missing, unreadable, larger than
// largestStateFile or holds anything but one JSON object.
std::optional<nlohmann::json> readObject(const std::string& path);

enum class WriteResult {
    written,
    unencodable, // the value holds a NaN or an infinity; nothing touched the disk
    failed,      // the folder or the file could not be written; the old file stands
};

// Serializes the value, creates the file's folder and replaces the file atomically.
// The new file has the mode from its first byte on (a file holding secrets is never
// readable by others, not even for a moment).
WriteResult write(const std::string& path, const nlohmann::json& value, JsonWriter::Style style,
                  mode_t mode = 0644);

} // namespace JsonFile
