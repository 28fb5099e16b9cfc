/*
 * Reads required members of a JSON object through the optional readers of JsonRead: where those
 * return no value, these throw a TypeMismatch that names the key. It also writes a double as text.
 */
#include "Resolve/ResolveRecordJson.h"

#include <array>
#include <charconv>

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

std::string shortestDecimal(double value)
{
    // The shortest text that reads back as the same double takes at most 24 characters, as in
    // -2.2250738585072014e-308, so 32 are enough.
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // to_chars writes no terminating zero, so the length comes from end. On an error the range is
    // empty, and so is the string.
    return std::string(buffer.data(), error == std::errc() ? end : buffer.data());
}

} // namespace ResolveRecordJson
