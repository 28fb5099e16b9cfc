// Whole numbers written in decimal, as outside text carries them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace DecimalText {

// An optional "+" or "-" and one or more ASCII digits, nothing else (no spaces, point,
// exponent or grouping), within the signed 64-bit range.
std::optional<int64_t> signedInteger(std::string_view text);

} // namespace DecimalText
