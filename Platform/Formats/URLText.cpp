/*
 * Cuts a URL held as text into parts by searching for its delimiters, without decoding or checking
 * the parts. Everything rests on scheme(): text without one has no authority, and is a plain path.
 */
#include "Platform/Formats/URLText.h"

#include <algorithm>
#include <cctype>

namespace {

// Where the authority of "scheme://authority/path" begins and ends, when there is one.
std::optional<std::pair<size_t, size_t>> authority(std::string_view url)
{
    const auto scheme = URLText::scheme(url);
    if (!scheme || url.substr(scheme->size() + 1, 2) != "//") {
        return std::nullopt;
    }
    const size_t start = scheme->size() + 3;
    return std::pair{start, std::min(url.find_first_of("/?#", start), url.size())};
}

} // namespace

namespace URLText {

std::optional<std::string_view> scheme(std::string_view url)
{
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
        return std::nullopt;
    }
    const std::string_view name = url.substr(0, colon);
    const bool wellFormed = std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    return wellFormed ? std::optional(name) : std::nullopt;
}

std::string_view path(std::string_view url)
{
    const auto name = scheme(url);
    if (!name) {
        // A plain path is returned whole, since "?" and "#" may be part of a file name.
        return url;
    }
    const auto range = authority(url);
    std::string_view rest = url.substr(range ? range->second : name->size() + 1);
    return rest.substr(0, rest.find_first_of("?#"));
}

std::string withoutUserInfo(std::string_view url)
{
    std::string result(url);
    if (const auto range = authority(url)) {
        // The last "@" of the authority counts, and one in the path is never reached. In the
        // example above it stands at 10, so five bytes go.
        const size_t at = url.substr(0, range->second).rfind('@');
        if (at != std::string_view::npos && at >= range->first) {
            result.erase(range->first, at + 1 - range->first);
        }
    }
    return result;
}

} // namespace URLText
