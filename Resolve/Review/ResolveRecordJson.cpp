#include "Resolve/Review/ResolveRecordJson.h"

#include <array>
#include <charconv>
#include <cmath>

namespace ResolveRecordJson {

const Json& object(const Json& value)
{
    if (!value.is_object()) throw TypeMismatch(std::string("expected an object, found ") + value.type_name());
    return value;
}

std::string requiredString(const Json& object, std::string_view key)
{
    auto value = JsonRead::string(object, key);
    if (!value) throw TypeMismatch("member \"" + std::string(key) + "\" is missing");
    return std::move(*value);
}

bool requiredBoolean(const Json& object, std::string_view key)
{
    const auto value = JsonRead::boolean(object, key);
    if (!value) throw TypeMismatch("member \"" + std::string(key) + "\" is missing");
    return *value;
}

int64_t requiredInteger(const Json& object, std::string_view key)
{
    const auto value = JsonRead::integer(object, key);
    if (!value) throw TypeMismatch("member \"" + std::string(key) + "\" is missing");
    return *value;
}

double requiredNumber(const Json& object, std::string_view key)
{
    const auto value = JsonRead::number(object, key);
    if (!value) throw TypeMismatch("member \"" + std::string(key) + "\" is missing");
    return *value;
}

namespace {

// The shortest digits that read back as the value, and the power of ten of the first.
struct ShortestDigits {
    bool negative;
    std::string digits;
    int exponent;
};

// The shortest round-trip text in exponent form ("1e+30", "2.5e+00").
std::string scientific(double value)
{
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::scientific);
    return std::string(buffer.data(), error == std::errc() ? end : buffer.data());
}

ShortestDigits shortestDigits(double value)
{
    const std::string text = scientific(value);
    const bool negative = text.starts_with('-');
    const size_t mark = text.find('e');
    const std::string_view mantissa = std::string_view(text).substr(negative, mark - negative);
    // from_chars takes a "-" but no "+".
    const size_t exponentAt = mark + 1 + (text[mark + 1] == '+');
    int exponent = 0;
    std::from_chars(text.data() + exponentAt, text.data() + text.size(), exponent);
    std::string digits;
    for (const char c : mantissa)
        if (c != '.') digits += c;
    return {negative, digits, exponent};
}

} // namespace

std::string plainDecimal(double value)
{
    const ShortestDigits shortest = shortestDigits(value);
    const std::string& digits = shortest.digits;
    std::string text = shortest.negative ? "-" : "";
    if (shortest.exponent < 0) return text + "0." + std::string(static_cast<size_t>(-shortest.exponent - 1), '0') + digits;
    const size_t whole = static_cast<size_t>(shortest.exponent) + 1;
    if (digits.size() <= whole) return text + digits + std::string(whole - digits.size(), '0');
    return text + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string shortestDecimal(double value)
{
    // Plain digits where a reader expects them and text keys of one length sort as their
    // numbers do; the exponent form only for magnitudes no sort key reaches.
    constexpr double plainFrom = 1e-4;
    constexpr double plainBelow = 9007199254740992.0; // 2^53, where whole doubles stop being dense
    const double magnitude = std::fabs(value);
    if (value == 0 || (magnitude >= plainFrom && magnitude < plainBelow)) return plainDecimal(value);
    return scientific(value);
}

} // namespace ResolveRecordJson
