/*
 * Checks the text operations against tables of inputs and expected results, chosen around the
 * places where bytes, code points and perceived characters part ways. Many tables include
 * ill-formed UTF-8, which some operations keep as it is and others replace with U+FFFD. Failed
 * table checks print the input, so the row can be found.
 */
#include "Platform/Formats/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Conversion {
    std::string input;
    std::string expected;
};

// A macro rather than a constant, so that it can be joined to neighbouring string literals.
#define REPLACEMENT "\xEF\xBF\xBD"

TEST(Text, Trim)
{
    // White space inside the text stays, as the two spaces between "a" and "b" show. In the last
    // row C3 is followed by a space, which can't continue it, so the space is trimmed and C3
    // remains.
    const std::vector<Conversion> cases = {
        {"\u00A0 x\u2028\n", "x"},
        {"\t\u0085a  b\u3000\u2029", "a  b"},
        {" \r\n ", ""},
        {"", ""},
        // Zero-width space is not White_Space; ill-formed bytes are kept as they are.
        {"\u200Bx ", "\u200Bx"},
        {" \xFF x\xC3 ", "\xFF x\xC3"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::trim(c.input), c.expected) << c.input;
}

TEST(Text, SplitAtWhiteSpace)
{
    // U+2028 and the space after it form one run, so no empty piece appears between "day-2" and
    // "clip". The byte FF separates nothing and stays with its piece.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"", {}},
        {" \u3000\n", {}},
        {"a b", {"a", "b"}},
        {"\u00A0day-2\u2028 clip\t", {"day-2", "clip"}},
        {"x\xFF y", {"x\xFF", "y"}},
    };
    for (const auto& [text, pieces] : cases) EXPECT_EQ(Text::splitAtWhiteSpace(text), pieces) << text;
}

TEST(Text, LettersAndNumbers)
{
    const std::vector<Conversion> cases = {
        {"o'neil!", "oneil"},
        {"\u00C9t\u00E9\u00B2\u2167", "\u00C9t\u00E9\u00B2\u2167"}, // letters, No and Nl numbers
        {"e\u0301", "e"},                                          // a combining mark is neither
        {"\u65E5\u672C 42", "\u65E5\u672C42"},
        {"a\xFF", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::lettersAndNumbers(c.input), c.expected) << c.input;
}

TEST(Text, Lowercased)
{
    // Under Turkish rules "I" would become a dotless i; the root rules give "i" in every locale.
    // U+0130 keeps its dot as a separate U+0307.
    const std::vector<Conversion> cases = {
        {"İSTANBUL", "i\u0307stanbul"},
        {"ÉCOLE", "école"},
        {"DIŞ", "diş"},
        {"A\xFF", "a" REPLACEMENT},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::lowercased(c.input), c.expected) << c.input;
}

TEST(Text, GraphemeCount)
{
    // The family is seven code points, four people and three joiners, yet one character. Regional
    // indicators pair up from the left, so four of them make two flags.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"", 0},
        {"abc", 3},
        {"e\u0301", 1},
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", 1}, // family
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2},                   // two flags
        {"\r\n", 1},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(Text::graphemeCount(text), count) << text;
}

TEST(Text, LastGraphemes)
{
    EXPECT_EQ(Text::lastGraphemes("abcdef", 2), "ef");
    EXPECT_EQ(Text::lastGraphemes("ab", 5), "ab");
    // Taking nothing leaves the start at the very end of the text, hence an empty result.
    EXPECT_EQ(Text::lastGraphemes("ab", 0), "");
    EXPECT_EQ(Text::firstGraphemes("abcdef", 2), "ab");
    EXPECT_EQ(Text::firstGraphemes("e\u0301e\u0301", 1), "e\u0301");           // a character is never cut apart
    EXPECT_EQ(Text::firstGraphemes("e\u0301e\u0301", 5, 4), "e\u0301");        // the second would pass 4 bytes
    // The one character needs four bytes, so a limit of three leaves nothing.
    EXPECT_EQ(Text::firstGraphemes("\U0001F3AC", 1, 3), "");
    EXPECT_EQ(Text::lastGraphemes("xe\u0301\U0001F1EB\U0001F1F7", 2), "e\u0301\U0001F1EB\U0001F1F7");
}

TEST(Text, Nfc)
{
    // Composition joins a letter and its mark into one code point, and text already composed is
    // unchanged. The last row shows that ill-formed bytes are replaced on the way.
    const std::vector<Conversion> cases = {
        {"e\u0301", "\u00E9"},
        {"A\u030Angstr\u00F6m", "\u00C5ngstr\u00F6m"},
        {"\u00E9t\u00E9", "\u00E9t\u00E9"},
        {"x\xFF", "x" REPLACEMENT},
    };
    for (const auto& c : cases) EXPECT_EQ(Text::nfc(c.input), c.expected) << c.input;
}

TEST(Text, CompareCaseInsensitive)
{
    // The sign of compareCaseInsensitive, then of compareLocalizedStandard, which
    // differs only where digits are compared by value.
    struct Case {
        std::string a;
        std::string b;
        int sign;
        int standardSign;
    };
    // In "file2" and "File10" the digit 2 sorts after 1, but the value 2 comes before 10, so the
    // signs are opposite. "A007" and "a7" differ by digit, 0 before 7, but have the same value.
    const std::vector<Case> cases = {
        {"a", "A", 0, 0},
        {"Report.MOV", "report.mov", 0, 0},
        {"a", "B", -1, -1},
        {"B", "a", 1, 1},
        {"e", "\u00E9", -1, -1}, // accents count
        {"e\u0301", "\u00C9", 0, 0},
        {"file2", "File10", 1, -1},
        {"Day 10/B", "day 2/a", -1, 1},
        {"A007", "a7", -1, 0},
    };
    // Only the sign is promised, so any positive result is reduced to 1 and any negative one to
    // -1.
    const auto sign = [](int result) { return (result > 0) - (result < 0); };
    for (const auto& c : cases) {
        EXPECT_EQ(sign(Text::compareCaseInsensitive(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(sign(Text::compareLocalizedStandard(c.a, c.b)), c.standardSign) << c.a << " vs " << c.b;
    }
}

TEST(Text, RepairUTF8)
{
    // Some literals are split because a hexadecimal escape takes in every hex digit that follows:
    // "\x80b" would be read as one escape.
    const std::vector<Conversion> cases = {
        {"", ""},
        {"plain", "plain"},
        {"\u00E9\u20AC\U0001F600\U0010FFFF", "\u00E9\u20AC\U0001F600\U0010FFFF"},
        {"a\x80" "b", "a" REPLACEMENT "b"},
        {"\xC0\xAF", REPLACEMENT REPLACEMENT},                                   // overlong '/'
        {"\xE0\x80\xAF", REPLACEMENT REPLACEMENT REPLACEMENT},                   // overlong
        {"\xED\xA0\x80", REPLACEMENT REPLACEMENT REPLACEMENT},                   // surrogate
        {"\xF4\x90\x80\x80", REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT},   // past U+10FFFF
        {"\xF5\xFF", REPLACEMENT REPLACEMENT},
        {"\xE2\x82", REPLACEMENT},                                               // cut short at the end
        {"\xF0\x9F\x98!", REPLACEMENT "!"},
        // Each maximal ill-formed subpart becomes one U+FFFD.
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
         "a" REPLACEMENT REPLACEMENT REPLACEMENT "b" REPLACEMENT "c" REPLACEMENT REPLACEMENT "d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text::repairUTF8(c.input), c.expected) << c.input;
        // Text is valid exactly when repair leaves it unchanged, so one table serves both
        // functions.
        EXPECT_EQ(Text::isValidUTF8(c.input), c.input == c.expected) << c.input;
    }
}

} // namespace
