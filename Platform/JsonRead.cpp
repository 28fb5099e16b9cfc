/*
 * Parses JSON text within a nesting limit and reads typed members out of objects. Each type has
 * one converter, which returns nothing when the value doesn't fit. The strict and lenient readers
 * share these converters and differ in what they make of a misfit: the strict ones throw
 * TypeMismatch, the lenient ones return nothing. An absent member and a JSON null count as the
 * same in both.
 */
#include "Platform/JsonRead.h"

#include <cmath>
#include <limits>

namespace JsonRead {

namespace {

std::optional<std::string> asString(const Json& value)
{
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Accepts integers as well; beyond 2^53 a double can no longer hold each of them exactly.
std::optional<double> asNumber(const Json& value)
{
    if (!value.is_number()) return std::nullopt;
    return value.get<double>();
}

std::optional<bool> asBoolean(const Json& value)
{
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<std::vector<std::string>> asStringArray(const Json& value)
{
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(value.size());
    for (const Json& element : value) {
        // One element of another type rejects the whole array, while an empty array gives an empty
        // vector, not nothing.
        if (!element.is_string()) return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

// The member's value, or null when it is absent or JSON null.
const Json* presentMember(const Json& object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// The convert(object) in the return type is never run; it only names the converter's optional
// type.
template <typename Convert>
auto strictMember(const Json& object, std::string_view key, const char* expected, Convert convert)
    -> decltype(convert(object))
{
    if (!object.is_object())
        throw TypeMismatch("member \"" + std::string(key) + "\": expected an object to read it from, found "
                           + object.type_name());
    const Json* value = presentMember(object, key);
    if (!value) return std::nullopt;
    auto converted = convert(*value);
    // Nothing from the converter means a misfit here, as absence was settled above. Reading 2.5 as
    // an integer throws with "expected a whole number, found number".
    if (!converted)
        throw TypeMismatch("member \"" + std::string(key) + "\": expected " + expected + ", found "
                           + value->type_name());
    return converted;
}

template <typename Convert>
auto lenientMember(const Json& object, std::string_view key, Convert convert) -> decltype(convert(object))
{
    if (!object.is_object()) return std::nullopt;
    const Json* value = presentMember(object, key);
    if (!value) return std::nullopt;
    return convert(*value);
}

} // namespace

std::optional<Bounded> parseBounded(std::string_view text)
{
    // The parser itself keeps its nesting on the heap; the callback stops a value from
    // being built beyond the limit.
    bool truncated = false;
    const Json::parser_callback_t bound = [&truncated](int depth, Json::parse_event_t event, Json&) {
        const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // The outermost container has depth 0, so exactly maxDepth nested levels are kept. A
        // deeper one is dropped while parsing goes on, and truncated tells the caller that the
        // value is incomplete.
        if (opens && depth >= maxDepth) {
            truncated = true;
            return false;
        }
        return true;
    };
    try {
        // The final false makes a syntax error come back as a discarded value instead of an
        // exception.
        Json value = Json::parse(text.begin(), text.end(), bound, false);
        if (value.is_discarded()) return std::nullopt;
        return Bounded{std::move(value), truncated};
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::optional<Json> parse(std::string_view text)
{
    auto parsed = parseBounded(text);
    if (!parsed || parsed->truncated) return std::nullopt;
    // The value is a member of parsed, not a local variable, so without std::move it would be
    // copied.
    return std::move(parsed->value);
}

std::optional<Json> parseObject(std::string_view text)
{
    auto value = parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// The parser stores a number by its spelling: -5 as integer, 5 as unsigned, 5.0 and 1e3 as float.
// All three kinds are accepted as long as the value is whole and fits int64_t.
std::optional<int64_t> wholeNumber(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
        const auto number = value.get<uint64_t>();
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    case Json::value_t::number_float: {
        const auto number = value.get<double>();
        // -2^63 and 2^63 are exact doubles; the upper bound itself is out of range.
        constexpr double limit = 9223372036854775808.0;
        // Must come before the cast, which is undefined for NaN, infinities and values out of
        // range. 3.0 passes and 3.5 doesn't.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    default:
        return std::nullopt;
    }
}

// Rounds toward zero, 2.9 to 2 and -2.9 to -2, then leaves the range check to wholeNumber(), so a
// float that is too large still gives nothing.
std::optional<int64_t> integerPart(const Json& value)
{
    if (value.is_number_float()) return wholeNumber(Json(std::trunc(value.get<double>())));
    return wholeNumber(value);
}

std::optional<std::string> string(const Json& object, std::string_view key)
{
    return strictMember(object, key, "a string", asString);
}

std::optional<int64_t> integer(const Json& object, std::string_view key)
{
    return strictMember(object, key, "a whole number", wholeNumber);
}

std::optional<double> number(const Json& object, std::string_view key)
{
    return strictMember(object, key, "a number", asNumber);
}

std::optional<bool> boolean(const Json& object, std::string_view key)
{
    return strictMember(object, key, "a boolean", asBoolean);
}

std::optional<std::vector<std::string>> stringArray(const Json& object, std::string_view key)
{
    return strictMember(object, key, "an array of strings", asStringArray);
}

std::optional<std::string> lenientString(const Json& object, std::string_view key)
{
    return lenientMember(object, key, asString);
}

std::optional<int64_t> lenientInteger(const Json& object, std::string_view key)
{
    return lenientMember(object, key, wholeNumber);
}

std::optional<double> lenientNumber(const Json& object, std::string_view key)
{
    return lenientMember(object, key, asNumber);
}

std::optional<bool> lenientBoolean(const Json& object, std::string_view key)
{
    return lenientMember(object, key, asBoolean);
}

} // namespace JsonRead
