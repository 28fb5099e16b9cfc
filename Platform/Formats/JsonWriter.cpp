/*
 * Turns a JSON value into text by walking it recursively and appending to a single string. Each
 * step reports whether it could write its value, and a refusal travels straight up to the entry
 * point, which discards the partial text. Strings and keys are made valid UTF-8 before they are
 * escaped, because the escaping relies on it. Object members are written in the byte order of
 * their keys, so equal objects give equal text. Depth counts the containers around a value and
 * drives both the nesting limit and the indentation.
 */
#include "Platform/Formats/JsonWriter.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

namespace JsonWriter {

namespace {

using Json = nlohmann::json;

// The text must be well-formed UTF-8 (see Text::repairUTF8).
bool needsAttention(unsigned char byte)
{
    // A byte that appendString has to escape must be listed here, or it would be copied unseen as
    // part of a run. 0xC2 and 0xE2 only might start an escaped character; appendString looks at
    // what follows.
    return byte < 0x20 || byte == '"' || byte == '\\' || byte == '/' || byte == 0xC2 || byte == 0xE2;
}

// Copies stretches of ordinary bytes in one go and stops only at bytes that may need escaping. For
// a/b it appends "a", then the escaped slash, then "b".
void appendString(std::string& out, std::string_view valid)
{
    static constexpr char hexDigits[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < valid.size(); ++i) {
        size_t run = i;
        while (run < valid.size() && !needsAttention(static_cast<unsigned char>(valid[run]))) {
            ++run;
        }
        out.append(valid, i, run - i);
        if (run == valid.size()) {
            break;
        }
        // The byte at run is handled below, and the loop's own increment then steps past it.
        i = run;
        const auto byte = static_cast<unsigned char>(valid[i]);
        // i + 1 is at most the size, so substr cannot throw; too few bytes left simply compare
        // unequal.
        const auto nextIs = [&](std::string_view bytes) { return valid.substr(i + 1, bytes.size()) == bytes; };
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // The text is well-formed, so 0xC2 and 0xE2 here are lead bytes. U+0085,
            // U+2028 and U+2029 end lines in some readers (and JavaScript), so they
            // never appear raw.
            if (byte < 0x20) {
                out += "\\u00";
                out += hexDigits[byte >> 4];
                out += hexDigits[byte & 0x0F];
            } else if (byte == 0xC2 && nextIs("\x85")) {
                out += "\\u0085";
                // Skips the continuation byte the escape already stands for; left in, it would
                // follow as a stray byte.
                i += 1;
            } else if (byte == 0xE2 && nextIs("\x80\xA8")) {
                out += "\\u2028";
                i += 2;
            } else if (byte == 0xE2 && nextIs("\x80\xA9")) {
                out += "\\u2029";
                i += 2;
            } else {
                // Some other character with the same lead byte, such as U+00A0. Its remaining
                // bytes go out with the next run.
                out += static_cast<char>(byte);
            }
        }
    }
    out += '"';
}

template <typename Number>
void appendNumber(std::string& out, Number number)
{
    char buffer[32];
    // to_chars ignores the locale and writes a double with the fewest digits that read back as the
    // same value. It adds no terminating zero, so the end comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

bool appendFloat(std::string& out, double number)
{
    // JSON has no spelling for NaN or infinity.
    if (!std::isfinite(number)) return false;
    // Whole values that a double holds exactly read best without a fraction.
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    // Within this limit the cast cannot overflow. 3.0 is written as 3 and -0.0 as 0, while 1e20
    // goes to the branch below.
    if (std::trunc(number) == number && std::fabs(number) <= exactLimit)
        appendNumber(out, static_cast<int64_t>(number));
    else
        appendNumber(out, number);
    return true;
}

void appendLineBreak(std::string& out, Style style, int depth)
{
    if (style == Style::compact) return;
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
}

// Declared early because containers and values call each other.
bool appendValue(std::string& out, const Json& value, Style style, int depth);

void appendText(std::string& out, const std::string& text)
{
    if (Text::isValidUTF8(text)) {
        appendString(out, text);
    } else {
        appendString(out, Text::repairUTF8(text));
    }
}

// Writes "[" items "]" or "{" items "}", each item on its own line when pretty.
template <typename Items, typename AppendItem>
bool appendContainer(std::string& out, char open, char close, const Items& items, Style style, int depth,
                     AppendItem appendItem)
{
    out += open;
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        appendLineBreak(out, style, depth + 1);
        // Leaves the text unfinished, which is harmless as serialize drops it.
        if (!appendItem(item)) return false;
    }
    // Skipped for an empty container, which therefore stays "[]" or "{}" even when pretty.
    if (!first) appendLineBreak(out, style, depth);
    out += close;
    return true;
}

bool appendObject(std::string& out, const Json& object, Style style, int depth)
{
    const std::string_view separator = style == Style::compact ? ":" : " : ";
    auto appendMember = [&](std::string_view key, const Json& value) {
        // The key is valid by now, either checked or repaired below, so it can skip appendText.
        appendString(out, key);
        out += separator;
        return appendValue(out, value, style, depth + 1);
    };
    const auto& map = object.get_ref<const Json::object_t&>();
    if (std::all_of(map.begin(), map.end(), [](const auto& member) { return Text::isValidUTF8(member.first); })) {
        // The map keeps its keys in byte order already.
        return appendContainer(out, '{', '}', map, style, depth,
                               [&](const auto& member) { return appendMember(member.first, member.second); });
    }
    // Repairing invalid UTF-8 can change a key's place in the byte order.
    std::vector<std::pair<std::string, const Json*>> members;
    members.reserve(map.size());
    for (const auto& [key, value] : map) {
        members.emplace_back(Text::repairUTF8(key), &value);
    }
    // Different invalid keys may become equal once repaired. A stable sort keeps those in the
    // map's order, so the output does not vary.
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return appendContainer(out, '{', '}', members, style, depth,
                           [&](const auto& member) { return appendMember(member.first, *member.second); });
}

bool appendValue(std::string& out, const Json& value, Style style, int depth)
{
    // Containers may sit at depths 0 to 127, which makes 128 levels; at depth 128 only plain
    // values are still written. This check also bounds the recursion.
    if (depth >= JsonRead::maxDepth && value.is_structured()) return false;
    switch (value.type()) {
    case Json::value_t::null: out += "null"; return true;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
    case Json::value_t::number_integer: appendNumber(out, value.get<int64_t>()); return true;
    case Json::value_t::number_unsigned: appendNumber(out, value.get<uint64_t>()); return true;
    case Json::value_t::number_float: return appendFloat(out, value.get<double>());
    case Json::value_t::string: appendText(out, value.get_ref<const std::string&>()); return true;
    case Json::value_t::array:
        return appendContainer(out, '[', ']', value, style, depth,
                               [&](const Json& element) { return appendValue(out, element, style, depth + 1); });
    case Json::value_t::object: return appendObject(out, value, style, depth);
    case Json::value_t::binary:
    case Json::value_t::discarded: return false;
    }
    return false;
}

} // namespace

std::optional<std::string> serialize(const nlohmann::json& value, Style style)
{
    std::string out;
    if (!appendValue(out, value, style, 0)) return std::nullopt;
    return out;
}

} // namespace JsonWriter
