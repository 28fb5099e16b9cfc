// A compiled ICU regular expression; the drive rules are written in ICU syntax.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

// ICU's namespace is versioned ("icu" is an alias), so it is opened with its own macro.
U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

class IcuRegex {
public:
    struct Options {
        bool caseInsensitive = false;
    };

    // Nothing when the pattern does not compile. The overload without options exists
    // because Options' member defaults cannot feed a default argument in this class.
    static std::optional<IcuRegex> compile(std::string_view pattern, Options options);
    static std::optional<IcuRegex> compile(std::string_view pattern);

    // True when the pattern matches somewhere in the text.
    bool search(std::string_view text) const;
    // True when the pattern matches the whole text.
    bool fullMatch(std::string_view text) const;
    // The groups of the first match (group 0 the whole match, an unmatched group
    // empty), or nothing when the pattern does not match.
    std::optional<std::vector<std::string>> firstMatchGroups(std::string_view text) const;

    IcuRegex(IcuRegex&&) noexcept;
    IcuRegex& operator=(IcuRegex&&) noexcept;
    ~IcuRegex();

private:
    explicit IcuRegex(std::unique_ptr<icu::RegexPattern> pattern);
    std::unique_ptr<icu::RegexPattern> pattern_;
};
