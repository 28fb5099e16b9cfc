/*
 * Checks the JSON reader and writer, mostly with tables of inputs and expected results. Reader
 * cases start from literal text and compare the decoded values, or the thrown mismatch, with the
 * table. Writer cases start from values built in code and compare the exact bytes written. The two
 * sides meet in the nesting tests, which hold them to the same depth limit, and in the round trip
 * at the end. Tables print the case at fault, so a failure can be traced to its row.
 */
#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

using Json = JsonRead::Json;

// Any single JSON value parses, but only an object passes parseObject, so "3" separates the two.
// The failing rows cover a second value after the first, a trailing comma, unfinished and empty
// text, a comment, NaN and a byte that is not valid UTF-8.
TEST(JsonRead, Parse)
{
    struct Case {
        std::string text;
        bool parses;
        bool isObject;
    };
    const std::vector<Case> cases = {
        {"{\"a\":1}", true, true},
        {" [1, 2] ", true, false},
        {"3", true, false},
        {"{} {}", false, false},
        {"{\"a\":1,}", false, false},
        {"{", false, false},
        {"", false, false},
        {"// note\n{}", false, false},
        {"NaN", false, false},
        {"\"\xFF\"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JsonRead::parse(c.text).has_value(), c.parses) << c.text;
        EXPECT_EQ(JsonRead::parseObject(c.text).has_value(), c.isObject) << c.text;
    }
    // A null inside an array stays an element; only null members count as missing, and only when a
    // reader asks for them.
    EXPECT_EQ(JsonRead::parse("{\"a\":[true,null]}"), Json::parse("{\"a\":[true,null]}"));
}

// Depth 3 around "1" gives [[[1]]]. Without an inner text the innermost array is empty, yet it
// still counts as a level.
std::string nestedArrays(int depth, std::string_view inner = "")
{
    return std::string(size_t(depth), '[') + std::string(inner) + std::string(size_t(depth), ']');
}

TEST(JsonRead, NestingIsBounded)
{
    // The number inside 128 arrays adds no level of its own, so this is the deepest text accepted.
    EXPECT_TRUE(JsonRead::parse(nestedArrays(JsonRead::maxDepth, "1")));
    // One array more is refused even though it is empty.
    EXPECT_FALSE(JsonRead::parse(nestedArrays(JsonRead::maxDepth + 1)));
    // 100,000 levels in 200 KB: refused without exhausting the stack.
    const std::string deep = nestedArrays(100000);
    EXPECT_FALSE(JsonRead::parse(deep));
    EXPECT_FALSE(JsonRead::parseObject("{\"id\":1,\"params\":" + deep + "}"));

    // The bounded form keeps what is shallow enough and says that something went.
    const auto bounded = JsonRead::parseBounded(R"({"id":7,"method":"m","params":{"arguments":)" + deep
                                                + R"(,"dir":"\/x"},"list":[1,)" + deep + ",2]}");
    // An assertion rather than an expectation, because the lines below dereference the result.
    ASSERT_TRUE(bounded);
    EXPECT_TRUE(bounded->truncated);
    EXPECT_EQ(bounded->value.at("id"), 7);
    EXPECT_EQ(bounded->value.at("method"), "m");
    // This member follows the dropped arrays, so it lands in the right object only if the builder
    // has counted their ends correctly. The escaped slash is decoded on the way.
    EXPECT_EQ(bounded->value.at("params").at("dir"), "/x");
    // The deep element is cut short, not removed, so the list keeps its three places and 2 is
    // still the last.
    EXPECT_EQ(bounded->value.at("list").size(), 3u);
    EXPECT_EQ(bounded->value.at("list").back(), 2);
    // The root object and its member container take two levels, which leaves 126 arrays and a null
    // in the innermost: exactly the depth the writer still accepts.
    EXPECT_TRUE(JsonWriter::serialize(bounded->value)) << "what is left can be written";
    const auto shallow = JsonRead::parseBounded(R"({"a":[1]})");
    ASSERT_TRUE(shallow);
    EXPECT_FALSE(shallow->truncated);
    // One closing bracket too many. Dropping deep levels does not excuse malformed text, so this
    // gives nothing instead of a truncated value.
    EXPECT_FALSE(JsonRead::parseBounded(deep + "]"));
}

TEST(JsonRead, WholeNumberAndIntegerPart)
{
    struct Case {
        std::string text;
        std::optional<int64_t> whole;
        std::optional<int64_t> integerPart;
    };
    // The rows around 2^63 reach different branches: 9223372036854775808 still fits an unsigned
    // integer and fails the comparison there, while 18446744073709551616 is 2^64, fits no integer
    // type and arrives as a float. The lower bound -2^63 is accepted both as an integer and as a
    // float.
    const std::vector<Case> cases = {
        {"3", 3, 3},
        {"-3", -3, -3},
        {"3.0", 3, 3},
        {"-0.0", 0, 0},
        {"3.5", std::nullopt, 3},
        {"-1.5", std::nullopt, -1},
        {"1e300", std::nullopt, std::nullopt},
        {"-1e300", std::nullopt, std::nullopt},
        {"9223372036854775807", std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()},
        {"-9223372036854775808.0", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min()},
        {"9223372036854775807.0", std::nullopt, std::nullopt}, // rounds to 2^63
        {"\"3\"", std::nullopt, std::nullopt},
        {"true", std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonRead::wholeNumber(Json::parse(c.text)), c.whole) << c.text;
        EXPECT_EQ(JsonRead::integerPart(Json::parse(c.text)), c.integerPart) << c.text;
    }
    // JSON text cannot spell these values, so they are built directly.
    for (const double odd : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(JsonRead::wholeNumber(Json(odd)), std::nullopt);
        EXPECT_EQ(JsonRead::integerPart(Json(odd)), std::nullopt);
    }
}

// Each reader with its result turned into JSON, so one table can cover them all.
struct Reader {
    const char* name;
    std::function<std::optional<Json>(const Json&, std::string_view)> strict;
    // Empty where no lenient form exists. Calling an empty std::function throws, so test it first.
    std::function<std::optional<Json>(const Json&, std::string_view)> lenient;
};

// Taking the reader as a template argument makes each instantiation a plain function with one
// common signature, which is what the Reader fields need. An empty result stays empty instead of
// turning into JSON null.
template <auto read>
std::optional<Json> asJson(const Json& object, std::string_view key)
{
    const auto value = read(object, key);
    if (!value) return std::nullopt;
    return Json(*value);
}

const Reader stringReader{"string", asJson<JsonRead::string>, asJson<JsonRead::lenientString>};
const Reader integerReader{"integer", asJson<JsonRead::integer>, asJson<JsonRead::lenientInteger>};
const Reader numberReader{"number", asJson<JsonRead::number>, asJson<JsonRead::lenientNumber>};
const Reader booleanReader{"boolean", asJson<JsonRead::boolean>, asJson<JsonRead::lenientBoolean>};
const Reader stringArrayReader{"stringArray", asJson<JsonRead::stringArray>, nullptr};

TEST(JsonRead, StrictAndLenientMembers)
{
    const Json record = Json::parse(R"({"s": "x", "i": 3, "w": 4.0, "f": 2.5, "big": 9223372036854775808,
        "b": true, "n": null, "a": ["x", "y"], "empty": [], "mixed": ["x", 1], "o": {}})");
    struct Case {
        // A reference is enough here, since the readers are namespace-scope constants that outlive
        // the table.
        const Reader& reader;
        const char* key;
        std::optional<Json> expected; // nothing: missing or mismatched
        bool mismatch;
    };
    // The same member can suit one reader and not another: "big" is beyond the integer range but a
    // fine number, and "w", 4.0, is whole enough for an integer. Rows for "n" and "absent" expect
    // no value and no mismatch.
    const std::vector<Case> cases = {
        {stringReader, "s", "x", false},
        {stringReader, "i", {}, true},
        {stringReader, "a", {}, true},
        {stringReader, "n", {}, false},
        {stringReader, "absent", {}, false},
        {integerReader, "i", 3, false},
        {integerReader, "w", 4, false},
        {integerReader, "f", {}, true},
        {integerReader, "big", {}, true},
        {integerReader, "s", {}, true},
        {integerReader, "b", {}, true},
        {integerReader, "n", {}, false},
        {numberReader, "i", 3.0, false},
        {numberReader, "f", 2.5, false},
        {numberReader, "big", 9223372036854775808.0, false},
        {numberReader, "s", {}, true},
        {numberReader, "b", {}, true},
        {booleanReader, "b", true, false},
        {booleanReader, "i", {}, true},
        {booleanReader, "absent", {}, false},
        {stringArrayReader, "a", Json{"x", "y"}, false},
        {stringArrayReader, "empty", Json::array(), false},
        {stringArrayReader, "mixed", {}, true},
        {stringArrayReader, "s", {}, true},
        {stringArrayReader, "o", {}, true},
        {stringArrayReader, "n", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.reader.name) + " of " + c.key);
        if (c.mismatch) {
            try {
                c.reader.strict(record, c.key);
                // Reached only if the strict reader returned normally. The failure is recorded and
                // the remaining rows still run.
                ADD_FAILURE() << "no TypeMismatch";
            } catch (const JsonRead::TypeMismatch& error) {
                // The message has to name the member, or a failed record would not tell which one
                // was wrong.
                EXPECT_NE(std::string(error.what()).find(c.key), std::string::npos) << error.what();
            }
        } else {
            EXPECT_EQ(c.reader.strict(record, c.key), c.expected);
        }
        if (c.reader.lenient) {
            // Mismatch rows expect nothing, which is just what the lenient reader should give, so
            // one expectation serves both kinds of row.
            EXPECT_EQ(c.reader.lenient(record, c.key), c.expected);
        }
    }
}

TEST(JsonRead, DateMembers)
{
    const Json record = Json::parse(R"({"whole": "2025-03-01T10:15:30Z", "fraction": "2025-03-01T10:15:30.250Z",
        "zone": "2025-03-01T11:15:30+01:00", "text": "yesterday", "number": 0, "n": null})");
    // 1740824130 seconds after 1970 is 2025-03-01 10:15:30 UTC.
    const Date whole = Clock::fromSecondsSince1970(1740824130);
    EXPECT_EQ(JsonRead::date(record, "whole"), whole);
    EXPECT_EQ(JsonRead::date(record, "fraction"), whole + std::chrono::milliseconds(250));
    // 11:15:30 at one hour ahead of UTC is the same instant as 10:15:30Z.
    EXPECT_EQ(JsonRead::date(record, "zone"), whole);
    EXPECT_EQ(JsonRead::dateWholeSeconds(record, "whole"), whole);
    EXPECT_EQ(JsonRead::dateWholeSeconds(record, "zone"), whole);
    EXPECT_THROW(JsonRead::dateWholeSeconds(record, "fraction"), JsonRead::TypeMismatch);
    // One key holds text that is no date, the other is not text at all; both must fail in the same
    // way.
    for (const char* key : {"text", "number"}) {
        EXPECT_THROW(JsonRead::date(record, key), JsonRead::TypeMismatch) << key;
        EXPECT_THROW(JsonRead::dateWholeSeconds(record, key), JsonRead::TypeMismatch) << key;
    }
    EXPECT_EQ(JsonRead::date(record, "n"), std::nullopt);
    EXPECT_EQ(JsonRead::dateWholeSeconds(record, "absent"), std::nullopt);
}

TEST(JsonRead, NonObjectRecord)
{
    // The last record is JSON null. Null counts as missing for a member, but not for the record
    // itself, so the strict readers throw here too.
    for (const Json& notObject : {Json::array({1}), Json("s"), Json()}) {
        for (const Reader* reader : {&stringReader, &integerReader, &numberReader, &booleanReader, &stringArrayReader}) {
            EXPECT_THROW(reader->strict(notObject, "k"), JsonRead::TypeMismatch) << reader->name;
            if (reader->lenient) {
                EXPECT_EQ(reader->lenient(notObject, "k"), std::nullopt) << reader->name;
            }
        }
    }
}

std::string compact(const Json& value)
{
    return JsonWriter::serialize(value).value_or("<refused>");
}

// The expected order is the empty key, then A (0x41), a (0x61), b (0x62), and é last because its
// first byte in UTF-8 is 0xC3.
TEST(JsonWriter, SortsKeysByBytes)
{
    const Json value = {{"b", {1, 2}}, {"\u00E9", true}, {"a", 1}, {"A", nullptr}, {"", "e"}};
    EXPECT_EQ(compact(value), "{\"\":\"e\",\"A\":null,\"a\":1,\"b\":[1,2],\"\u00E9\":true}");
}

TEST(JsonWriter, Strings)
{
    // Some rows are near misses: U+2027 differs from U+2028 only in its last byte, and U+00A0
    // shares its first byte with U+0085, yet both must stay raw. The control character row gives
    // its length because it starts with a zero byte. The literal after \xFF is split so that the
    // following "a" is not taken as another hex digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a/b", R"("a\/b")"},
        {"q\"\\", R"("q\"\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
        {"\u2028\u2029\u0085", R"("\u2028\u2029\u0085")"},
        {"\u2027\u00A0\x7F", "\"\u2027\u00A0\x7F\""},
        {"\u00E9\u20AC\U0001F600", "\"\u00E9\u20AC\U0001F600\""},
        {"\xFF" "a\xC3", "\"\uFFFD" "a\uFFFD\""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(compact(text), expected) << text;
        // Keys must be escaped and repaired exactly as values are.
        EXPECT_EQ(compact(Json{{text, 0}}), "{" + expected + ":0}") << text;
    }
}

TEST(JsonWriter, Numbers)
{
    // Whole floats up to 2^53 lose their fraction, and -0.0 its sign, while 1e20 is beyond that
    // limit and keeps the exponent form.
    const std::vector<std::pair<Json, std::string>> cases = {
        {3, "3"},
        {-3, "-3"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
        {3.0, "3"},
        {-0.0, "0"},
        {9007199254740992.0, "9007199254740992"},
        {1e20, "1e+20"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {true, "true"},
        {nullptr, "null"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(compact(value), expected) << expected;
}

TEST(JsonWriter, RefusesNonFiniteAndBinary)
{
    const double nan = std::nan("");
    const double infinity = std::numeric_limits<double>::infinity();
    // Two rows hide the refused value inside a container, since one bad value anywhere must refuse
    // the whole text.
    for (const Json& value : {Json(nan), Json(infinity), Json(-infinity), Json{{"a", {1, {{"b", nan}}}}},
                              Json{{"a", Json::binary({1, 2})}}}) {
        EXPECT_EQ(JsonWriter::serialize(value), std::nullopt);
        EXPECT_EQ(JsonWriter::serialize(value, JsonWriter::Style::pretty), std::nullopt);
    }
}

TEST(JsonWriter, RefusesDeepNesting)
{
    const auto nested = [](int depth) {
        Json value = 1;
        for (int i = 0; i < depth; ++i) {
            Json outer = Json::array();
            // Moved, because a copy would walk the entire nest again at each step, and
            // recursively.
            outer.push_back(std::move(value));
            value = std::move(outer);
        }
        return value;
    };
    // Everything the reader accepts can be written back.
    EXPECT_EQ(JsonWriter::serialize(nested(JsonRead::maxDepth)), nestedArrays(JsonRead::maxDepth, "1"));
    EXPECT_EQ(JsonWriter::serialize(nested(JsonRead::maxDepth + 1)), std::nullopt);
    // The writer recurses, so it has to give up at the limit rather than follow all 100,000
    // levels.
    EXPECT_EQ(JsonWriter::serialize(nested(100000), JsonWriter::Style::pretty), std::nullopt);
}

// Members come out in key order, not in the order given here, and empty containers stay on one
// line.
TEST(JsonWriter, Pretty)
{
    const Json value = {{"name", "x"}, {"list", {1, Json::array(), Json::object()}}, {"nested", {{"k", nullptr}}},
                        {"empty", Json::object()}};
    EXPECT_EQ(JsonWriter::serialize(value, JsonWriter::Style::pretty), R"({
  "empty" : {},
  "list" : [
    1,
    [],
    {}
  ],
  "name" : "x",
  "nested" : {
    "k" : null
  }
})");
    EXPECT_EQ(JsonWriter::serialize(Json::array(), JsonWriter::Style::pretty), "[]");
    EXPECT_EQ(JsonWriter::serialize("s", JsonWriter::Style::pretty), "\"s\"");
}

// Both styles must survive a round trip, including escapes, an empty key, the extremes of the
// integer ranges and fractions whose shortest digits have to read back as the same double.
TEST(JsonWriter, ReparsesToTheSameValue)
{
    const Json value = Json::parse(R"({"path": "/a/b \"c\"\n\u2028\u0001", "n": [0.1, -2.5e-7, 1e300, 18446744073709551615,
        -9223372036854775808, 12], "deep": {"x": [[], {}, [{"y": false}]], "": null}, "\u00e9\ud83d\ude00": "\u0085"})");
    for (auto style : {JsonWriter::Style::compact, JsonWriter::Style::pretty}) {
        const auto text = JsonWriter::serialize(value, style);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(JsonRead::parse(*text), value) << *text;
    }
}

} // namespace
