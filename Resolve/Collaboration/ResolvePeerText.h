// The text rules shared by the collaboration peer's SQL and presence: the identifier
// rules every spliced value must pass, and the splitting of a query's reply into lines
// and "|"-separated fields.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ResolvePeerText {

// 4 to 40 ASCII letters or digits, over the whole text.
bool isSysId(std::string_view text);
// 4 to 64 ASCII letters, digits or hyphens, over the whole text.
bool isId(std::string_view text);

// The non-empty lines of a reply, split at LF, CR, CR LF, VT, FF, NEL, U+2028 and U+2029.
std::vector<std::string_view> lines(std::string_view reply);
// The fields of one reply line, split at every "|"; empty fields are kept.
std::vector<std::string_view> fields(std::string_view line);

// Lower-case hex, two digits per byte.
std::string hex(std::string_view bytes);

} // namespace ResolvePeerText
