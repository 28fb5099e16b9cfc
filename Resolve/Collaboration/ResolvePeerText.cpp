/*
 * Checks identifiers by length and character, cuts replies into views of the caller's text, and
 * writes bytes as hex; the views from lines and fields are valid only as long as that text.
 */
#include "Resolve/Collaboration/ResolvePeerText.h"

#include "Platform/Formats/Text.h"

namespace ResolvePeerText {

namespace {

// Spelled-out ranges do not depend on the locale, and bytes of a multi-byte UTF-8 character fall
// outside them.
bool isAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <typename Allowed>
bool matchesWhole(std::string_view text, size_t minimum, size_t maximum, Allowed allowed)
{
    if (text.size() < minimum || text.size() > maximum) return false;
    for (const char c : text)
        if (!allowed(c)) return false;
    return true;
}

} // namespace

bool isSysId(std::string_view text)
{
    return matchesWhole(text, 4, 40, isAsciiAlphanumeric);
}

bool isId(std::string_view text)
{
    return matchesWhole(text, 4, 64, [](char c) { return isAsciiAlphanumeric(c) || c == '-'; });
}

std::vector<std::string_view> lines(std::string_view reply)
{
    return Text::nonEmptyLines(reply);
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> result;
    size_t start = 0;
    // "a||b" gives "a", "" and "b", and an empty line gives one empty field, so callers may read
    // element 0 unchecked.
    for (size_t bar; (bar = line.find('|', start)) != std::string_view::npos; start = bar + 1)
        result.push_back(line.substr(start, bar - start));
    result.push_back(line.substr(start));
    return result;
}

std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // As a signed char, 0xC3 would be negative and index before the table.
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace ResolvePeerText
