// Cutting one fuzz input into the pieces a target hands to its parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace FuzzInput {

inline std::string_view text(const uint8_t* data, size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// The text before the first separator, and the rest after it (empty when there is none).
inline std::pair<std::string_view, std::string_view> splitAt(std::string_view text, char separator)
{
    const size_t at = text.find(separator);
    if (at == std::string_view::npos) return {text, {}};
    return {text.substr(0, at), text.substr(at + 1)};
}

} // namespace FuzzInput
