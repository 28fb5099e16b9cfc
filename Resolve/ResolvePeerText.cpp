/*
 * Checks ids, splits a reply into lines and a line into fields parted by bars, and writes bytes as
 * hex. Lines and fields are views into the caller's text, not copies, so that text must outlive
 * them; hex() returns a string of its own.
 */
#include "Resolve/ResolvePeerText.h"

namespace ResolvePeerText {

namespace {

bool isAsciiAlphanumeric(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

template <typename Allowed>
bool matchesWhole(std::string_view text, size_t minimum, size_t maximum, Allowed allowed)
{
    // Lengths count bytes and both bounds are allowed, so isSysId takes 4 to 40.
    if (text.size() < minimum || text.size() > maximum) return false;
    for (const char c : text)
        if (!allowed(c)) return false;
    return true;
}

// The length of the line break starting at `at`, or 0 when there is none.
size_t lineBreakLength(std::string_view text, size_t at)
{
    // Where char is signed, the byte 0xC2 would be negative and miss its case without the cast.
    switch (static_cast<unsigned char>(text[at])) {
    case '\n':
    case '\v':
    case '\f':
        return 1;
    case '\r':
        return at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    case 0xC2: // U+0085 NEL
        // substr stops at the end of the text, so a sequence cut short there compares unequal and
        // is no break.
        return text.substr(at, 2) == "\xC2\x85" ? 2 : 0;
    case 0xE2: // U+2028, U+2029
        return text.substr(at, 3) == "\xE2\x80\xA8" || text.substr(at, 3) == "\xE2\x80\xA9" ? 3 : 0;
    default:
        return 0;
    }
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
    std::vector<std::string_view> result;
    size_t start = 0;
    for (size_t at = 0; at < reply.size();) {
        const size_t breakLength = lineBreakLength(reply, at);
        if (breakLength == 0) {
            ++at;
            continue;
        }
        // Empty lines are dropped, so two breaks in a row add nothing to the result.
        if (at > start) result.push_back(reply.substr(start, at - start));
        at += breakLength;
        start = at;
    }
    if (start < reply.size()) result.push_back(reply.substr(start));
    return result;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> result;
    size_t start = 0;
    // Empty fields are kept, unlike empty lines, so later fields hold their positions: a||b gives
    // three fields, and an empty line gives one empty field.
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
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace ResolvePeerText
