// The user-defaults domains shared with the main application: one JSON object of keys
// and values per suite, in $XDG_CONFIG_HOME/<suite>.json. Read whole on every access and
// written whole by atomic replacement under a lock, so processes never lose each
// other's keys.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace UserDefaults {

// <Paths::userConfigDirectory()>/<suite>.json
std::string path(const std::string& suite);

// The value stored under the key; nothing when the file, or the key, is missing or the
// file holds no JSON object.
std::optional<nlohmann::json> value(const std::string& suite, const std::string& key);

// Stores the value under the key, keeping every other key of the file (a file that holds
// no JSON object is replaced by a new one). False when the file cannot be written; the
// old file stands then.
bool set(const std::string& suite, const std::string& key, const nlohmann::json& value);

} // namespace UserDefaults
