// The one JSON serializer of the suite: sorted keys, "/" written as "\/", U+2028,
// U+2029 and U+0085 escaped, invalid UTF-8 replaced, NaN and infinities refused, and
// values nested deeper than JsonRead::maxDepth refused.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace JsonWriter {

enum class Style {
    compact, // one line, no spaces
    pretty,  // two-space indent, "key" : value
};

// Nothing when the value holds a NaN or an infinity, or nests too deeply.
std::optional<std::string> serialize(const nlohmann::json& value, Style style = Style::compact);

// Records leave an absent optional field out of their JSON form instead of writing null.
template <typename T>
void setIfPresent(nlohmann::json& object, const char* key, const std::optional<T>& value)
{
    if (value) object[key] = *value;
}

} // namespace JsonWriter
