// Typed reading of decoded JSON records. A null member counts as missing. Strict
// readers throw JsonRead::TypeMismatch for a member of the wrong type, failing the
// whole record; lenient ones turn such a member into "no value".
#pragma once

#include "Platform/Process/Clock.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace JsonRead {

using Json = nlohmann::json;

struct TypeMismatch : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How deeply JSON read from outside may nest. Deeper values are refused (and the writer
// refuses them too), so no copy, comparison or serialization of a value the suite reads
// can run out of stack, however the input was made.
constexpr int maxDepth = 128;

// Parses text that must hold one JSON value; nothing when it does not parse or nests
// deeper than maxDepth.
std::optional<Json> parse(std::string_view text);
// As parse, but only an object counts.
std::optional<Json> parseObject(std::string_view text);

struct Bounded {
    Json value;
    bool truncated = false; // arrays or objects nested deeper than maxDepth became null
};
// Parses text that must hold one JSON value, putting null in place of every array and
// object that would sit deeper than maxDepth, so what is left can still be looked at.
// Nothing when the text does not parse. Its cost follows the length of the text.
std::optional<Bounded> parseBounded(std::string_view text);

// A whole number within the 64-bit signed range: an integer, or a float without a
// fraction ("3.0"). Anything else gives nothing.
std::optional<int64_t> wholeNumber(const Json& value);
// A number's whole part within the 64-bit signed range, the fraction dropped ("12.9"
// gives 12, "-1.5" gives -1). Anything else, or a number out of that range, gives nothing.
std::optional<int64_t> integerPart(const Json& value);

// Strict members of an object (absent or null: nothing; wrong type: TypeMismatch).
std::optional<std::string> string(const Json& object, std::string_view key);
std::optional<int64_t> integer(const Json& object, std::string_view key);
std::optional<double> number(const Json& object, std::string_view key);
std::optional<bool> boolean(const Json& object, std::string_view key);
std::optional<std::vector<std::string>> stringArray(const Json& object, std::string_view key);
// ISO-8601 date text as Iso8601::parse reads it; any other text is a mismatch too.
std::optional<Date> date(const Json& object, std::string_view key);
// As date, but a fraction of a second is a mismatch (Iso8601::parseWholeSeconds).
std::optional<Date> dateWholeSeconds(const Json& object, std::string_view key);

// Lenient members: the wrong type gives nothing instead of failing.
std::optional<std::string> lenientString(const Json& object, std::string_view key);
std::optional<int64_t> lenientInteger(const Json& object, std::string_view key);
std::optional<double> lenientNumber(const Json& object, std::string_view key);
std::optional<bool> lenientBoolean(const Json& object, std::string_view key);

} // namespace JsonRead
