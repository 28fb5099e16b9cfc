// Unicode text operations on UTF-8 strings, backed by ICU.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Text {

// Removes leading and trailing white space and line ends (Unicode White_Space: tabs,
// line feeds, U+0085, no-break and other spaces, U+2028, U+2029).
std::string trim(std::string_view text);

// The pieces between runs of white space (as trim() counts it); none is empty.
std::vector<std::string> splitAtWhiteSpace(std::string_view text);

// The non-empty lines of a text, split at LF, CR, CR LF, VT, FF, NEL, U+2028 and U+2029.
std::vector<std::string_view> nonEmptyLines(std::string_view text);

// Only the letters and numbers of the text (Unicode general categories L and N).
std::string lettersAndNumbers(std::string_view text);

// Lower case by the root locale's rules (not the user's: "I" is always "i").
std::string lowercased(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters).
size_t graphemeCount(std::string_view text);

// The last `count` user-perceived characters (all of the text when it has fewer).
std::string lastGraphemes(std::string_view text, size_t count);

// The longest beginning of the text that holds at most `count` user-perceived
// characters and at most `maxBytes` bytes of UTF-8; never cuts a character apart.
std::string firstGraphemes(std::string_view text, size_t count, size_t maxBytes = std::string_view::npos);

// Unicode normalization form C.
std::string nfc(std::string_view text);

// Compares two texts in the user's locale ignoring case (accents still count):
// negative, zero or positive. Safe to call from any thread.
int compareCaseInsensitive(std::string_view a, std::string_view b);

// Compares as file browsers order names: like compareCaseInsensitive, but runs of
// digits compare by their numeric value ("Day 2" before "Day 10").
int compareLocalizedStandard(std::string_view a, std::string_view b);

// True when the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);

// The bytes with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string repairUTF8(std::string_view bytes);

} // namespace Text
