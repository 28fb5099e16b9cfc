/*
 * Checks the sign and digits by hand before std::from_chars converts them, so the accepted form is
 * exactly the one checked here.
 */
#include "Platform/Formats/DecimalText.h"

#include <charconv>

namespace DecimalText {

std::optional<int64_t> signedInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1); // from_chars takes "-" but not "+"
        // Without this, "+-5" would lose its plus and pass as -5.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Catches overflow: 9223372036854775808 is one too large.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace DecimalText
