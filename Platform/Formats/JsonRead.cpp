/*
 * Reads JSON text into a value of limited depth and then reads typed members out of such values.
 * Parsing goes through one event-driven builder that keeps its own stack of open containers. The
 * stricter entry points are layers over it that refuse a truncated result or one that is not an
 * object. Member access pairs a converter, which answers nothing for a value it cannot take, with
 * a strict or a lenient wrapper that decides what that answer means. The converters therefore
 * never throw for a wrong type themselves, and both families share the same idea of what fits.
 */
#include "Platform/Formats/JsonRead.h"

#include "Platform/Formats/Iso8601.h"

#include <cmath>
#include <limits>

namespace JsonRead {

namespace {

std::optional<std::string> asString(const Json& value)
{
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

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

// One element that is not a string refuses the whole array, so ["x", 1] gives nothing rather than
// ["x"]. An empty array is a valid, empty result.
std::optional<std::vector<std::string>> asStringArray(const Json& value)
{
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(value.size());
    for (const Json& element : value) {
        if (!element.is_string()) return std::nullopt;
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

// Text that the date parser cannot read gives nothing, just as a non-string does, so strictMember
// reports both as a mismatch.
std::optional<Date> asDate(const Json& value)
{
    if (!value.is_string()) return std::nullopt;
    return Iso8601::parse(value.get_ref<const std::string&>());
}

std::optional<Date> asWholeSecondsDate(const Json& value)
{
    if (!value.is_string()) return std::nullopt;
    return Iso8601::parseWholeSeconds(value.get_ref<const std::string&>());
}

// The member's value, or null when it is absent or JSON null.
const Json* presentMember(const Json& object, std::string_view key)
{
    // The result points into the object, so it is usable only while the object lives unchanged.
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// The return type is whatever optional the converter yields; convert(object) in the decltype is
// never evaluated. An empty result from here means absent or null only, because a failed
// conversion throws.
template <typename Convert>
auto strictMember(const Json& object, std::string_view key, const char* expected, Convert convert)
    -> decltype(convert(object))
{
    // Looking up a key in a non-object simply finds nothing, so without this check an array or a
    // string would pass for a record whose members are all missing.
    if (!object.is_object())
        throw TypeMismatch("member \"" + std::string(key) + "\": expected an object to read it from, found "
                           + object.type_name());
    const Json* value = presentMember(object, key);
    if (!value) return std::nullopt;
    auto converted = convert(*value);
    // The message gives the JSON type, not the value: 2.5 read as an integer yields "expected a
    // whole number, found number".
    if (!converted)
        throw TypeMismatch("member \"" + std::string(key) + "\": expected " + expected + ", found "
                           + value->type_name());
    return converted;
}

// Absent, null, unconvertible and "not an object at all" all collapse into the same empty result,
// so a caller cannot tell them apart.
template <typename Convert>
auto lenientMember(const Json& object, std::string_view key, Convert convert) -> decltype(convert(object))
{
    if (!object.is_object()) return std::nullopt;
    const Json* value = presentMember(object, key);
    if (!value) return std::nullopt;
    return convert(*value);
}

// Builds the parsed value from the parser's events, putting null in place of every
// array or object that would sit deeper than maxDepth. The parser keeps its own nesting
// on the heap, and so does this builder, so no input can exhaust the stack; every event
// costs the same small amount, so the work follows the length of the text.
class BoundedBuilder final : public nlohmann::json_sax<Json> {
public:
    // Moves the root out, so it can be taken once, after parsing has ended.
    Bounded result() { return {std::move(root_), truncated_}; }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override
    {
        // Names inside a dropped container are ignored along with their values.
        if (skipped_ == 0) key_ = std::move(name);
        return true;
    }
    // Returning false stops the parser and makes sax_parse return false, so malformed text ends as
    // an empty optional instead of an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Places a value in the innermost open container (or as the root): the slot it now
    // occupies. Pointers to the open containers stay valid, since only the innermost one
    // grows.
    Json* place(Json value)
    {
        // No container is open only when the outermost value arrives, so this is the root.
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        // A repeated name finds the slot that is already there, so the last value wins:
        // {"a":1,"a":2} leaves 2.
        Json& slot = container[key_];
        slot = std::move(value);
        return &slot;
    }

    bool add(Json value)
    {
        if (skipped_ == 0) place(std::move(value));
        return true;
    }

    bool open(Json container)
    {
        // With 128 containers open the next one is dropped, while a plain value at that same place
        // is still kept by add.
        if (skipped_ > 0 || open_.size() >= static_cast<size_t>(maxDepth)) {
            // Only the outermost dropped container leaves a null; those within it are merely
            // counted. Two arrays too many take skipped_ to 1 and 2, place one null, and their
            // ends bring it back to 0.
            if (skipped_++ == 0) {
                truncated_ = true;
                place(nullptr);
            }
            return true;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }

    bool close()
    {
        // Dropped containers always lie inside the open ones, so their ends come first. Popping
        // open_ here instead would send later values to the wrong parent.
        if (skipped_ > 0) {
            --skipped_;
        } else {
            open_.pop_back();
        }
        return true;
    }

    Json root_;
    std::vector<Json*> open_; // the containers being filled, innermost last
    std::string key_;         // the member name the next value of an object goes to
    size_t skipped_ = 0;      // open containers inside one replaced by null
    bool truncated_ = false;
};

} // namespace

// Text after the first value is an error too, since sax_parse by default insists on reaching the
// end of the input.
std::optional<Bounded> parseBounded(std::string_view text)
{
    BoundedBuilder builder;
    if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
    return builder.result();
}

std::optional<Json> parse(std::string_view text)
{
    auto parsed = parseBounded(text);
    if (!parsed || parsed->truncated) return std::nullopt;
    // The value is a member of the optional, so it would be copied without the explicit move.
    return std::move(parsed->value);
}

std::optional<Json> parseObject(std::string_view text)
{
    auto value = parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

// The parser stores non-negative integers as unsigned and negative ones as signed, so an ordinary
// 3 arrives through the unsigned case.
std::optional<int64_t> wholeNumber(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<int64_t>();
    case Json::value_t::number_unsigned: {
        const auto number = value.get<uint64_t>();
        // Checked before the cast, which would otherwise turn 9223372036854775808 into a negative
        // number.
        if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
        return static_cast<int64_t>(number);
    }
    case Json::value_t::number_float: {
        const auto number = value.get<double>();
        // -2^63 and 2^63 are exact doubles; the upper bound itself is out of range.
        constexpr double limit = 9223372036854775808.0;
        // Converting a double outside the target range is undefined behaviour, so every refusal
        // has to come before the cast below.
        if (!std::isfinite(number) || std::trunc(number) != number || number < -limit || number >= limit)
            return std::nullopt;
        return static_cast<int64_t>(number);
    }
    default:
        return std::nullopt;
    }
}

std::optional<int64_t> integerPart(const Json& value)
{
    // Truncates towards zero and leaves the range check to wholeNumber: -1.5 becomes -1.0 and then
    // -1, while 1e300 is still refused. NaN and infinity survive trunc unchanged and are refused
    // there as well.
    if (value.is_number_float()) return wholeNumber(Json(std::trunc(value.get<double>())));
    return wholeNumber(value);
}

std::optional<std::string> string(const Json& object, std::string_view key)
{
    return strictMember(object, key, "a string", asString);
}

// A whole number outside the signed 64-bit range throws like a wrong type does, whereas 4.0 is
// accepted as 4.
std::optional<int64_t> integer(const Json& object, std::string_view key)
{
    return strictMember(object, key, "a whole number", wholeNumber);
}

// Integers are accepted and converted to double, so those beyond 2^53 may be rounded:
// 9007199254740993 reads as 9007199254740992.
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

std::optional<Date> date(const Json& object, std::string_view key)
{
    return strictMember(object, key, "ISO-8601 date text", asDate);
}

std::optional<Date> dateWholeSeconds(const Json& object, std::string_view key)
{
    return strictMember(object, key, "ISO-8601 date text in whole seconds", asWholeSecondsDate);
}

std::optional<std::string> lenientString(const Json& object, std::string_view key)
{
    return lenientMember(object, key, asString);
}

// A fraction is not cut off: 2.5 gives nothing, not 2. Use integerPart where the whole part is
// wanted.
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
