/*
 * Text arrives as UTF-8, is converted to ICU's UTF-16 strings for compiling and matching, and
 * groups are converted back. The three matching methods share one helper that makes a matcher,
 * runs a small function on it and turns an ICU error into "no match".
 */
#include "Platform/Formats/IcuRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace {

icu::UnicodeString toUnicode(std::string_view text)
{
    // Ill-formed bytes become replacement characters instead of an error, so such text can still
    // be searched.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// A pattern is shared between threads; a matcher is not, so each call makes its own.
template <typename Test>
bool run(const icu::RegexPattern& pattern, std::string_view text, Test test)
{
    // Has to outlive the matcher, which refers to this string and keeps no copy.
    const icu::UnicodeString input = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status)) return false;
    const bool matched = test(*matcher, status);
    // An error during matching counts as no match, even if the function returned true.
    return U_SUCCESS(status) && matched;
}

} // namespace

std::optional<IcuRegex> IcuRegex::compile(std::string_view pattern, Options options)
{
    UParseError parseError;
    UErrorCode status = U_ZERO_ERROR;
    const uint32_t flags = options.caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(toUnicode(pattern), flags, parseError, status));
    if (U_FAILURE(status)) return std::nullopt;
    return IcuRegex(std::move(compiled));
}

std::optional<IcuRegex> IcuRegex::compile(std::string_view pattern)
{
    return compile(pattern, Options());
}

bool IcuRegex::search(std::string_view text) const
{
    return run(*pattern_, text, [](icu::RegexMatcher& matcher, UErrorCode& status) { return matcher.find(status); });
}

bool IcuRegex::fullMatch(std::string_view text) const
{
    return run(*pattern_, text, [](icu::RegexMatcher& matcher, UErrorCode& status) { return matcher.matches(status); });
}

std::optional<std::vector<std::string>> IcuRegex::firstMatchGroups(std::string_view text) const
{
    std::vector<std::string> groups;
    const bool matched = run(*pattern_, text, [&](icu::RegexMatcher& matcher, UErrorCode& status) {
        if (!matcher.find(status)) return false;
        for (int32_t group = 0; group <= matcher.groupCount(); ++group) {
            std::string utf8;
            // A group that took no part in the match gives an empty string, so group numbers stay
            // aligned with the vector's indexes.
            matcher.group(group, status).toUTF8String(utf8);
            groups.push_back(std::move(utf8));
        }
        return true;
    });
    if (!matched) return std::nullopt;
    return groups;
}

IcuRegex::IcuRegex(std::unique_ptr<icu::RegexPattern> pattern)
    : pattern_(std::move(pattern))
{
}

// Defaulted here because deleting the pattern needs its full type, which the header only declares.
IcuRegex::IcuRegex(IcuRegex&&) noexcept = default;
IcuRegex& IcuRegex::operator=(IcuRegex&&) noexcept = default;
IcuRegex::~IcuRegex() = default;
