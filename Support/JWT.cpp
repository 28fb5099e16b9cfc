/*
 * Takes the payload piece out of a token, decodes it to a JSON object and reads single claims from
 * it. The claim readers go through payload(), which decodes the token afresh on each call, and
 * expiresAt() hands its value to number(). Failures along the way come back as nullopt, which
 * isExpired() turns into false.
 */
#include "Support/JWT.h"

#include "Platform/Formats/Base64.h"
#include "Platform/Formats/JsonRead.h"
#include "Platform/Process/Clock.h"

#include <cctype>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace {

// A text read as a whole by strtod in the C locale, so the decimal point never depends
// on the user's locale; leading white space, which strtod would skip, is refused.
std::optional<double> parseDouble(const std::string& text)
{
    // Created once and kept for the life of the process. If newlocale fails, the check below
    // refuses every text.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) || !cLocale) return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // "12abc" stops strtod after 2 of 5 characters and is refused, as is a text with an embedded
    // null.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

} // namespace

namespace JWT {

std::optional<nlohmann::json> payload(std::string_view token)
{
    std::vector<std::string_view> pieces;
    while (!token.empty()) {
        const size_t dot = token.find('.');
        const std::string_view piece = token.substr(0, dot);
        if (!piece.empty()) pieces.push_back(piece);
        // Without the npos case, dot + 1 would wrap to 0 and the loop would never end.
        token.remove_prefix(dot == std::string_view::npos ? token.size() : dot + 1);
    }
    if (pieces.size() < 2) return std::nullopt;
    std::string base64(pieces[1]);
    for (char& c : base64) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // 10 characters get 2 signs. The outer % 4 turns 4 into 0, so 12 characters get none.
    base64.append((4 - base64.size() % 4) % 4, '=');
    const auto bytes = Base64::decode(base64);
    if (!bytes) return std::nullopt;
    return JsonRead::parseObject(*bytes);
}

std::optional<std::string> claim(std::string_view name, std::string_view token)
{
    const auto claims = payload(token);
    if (!claims) return std::nullopt;
    const auto found = claims->find(name);
    // The type is checked first because get<std::string>() throws on any other type.
    if (found == claims->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<double> expiresAt(std::string_view token)
{
    const auto claims = payload(token);
    if (!claims) return std::nullopt;
    const auto found = claims->find("exp");
    if (found == claims->end()) return std::nullopt;
    return number(&*found);
}

std::optional<double> number(const nlohmann::json* value)
{
    if (!value) return std::nullopt;
    // is_number() is false for booleans, so they need their own branch.
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number()) return value->get<double>();
    if (value->is_string()) return parseDouble(value->get<std::string>());
    return std::nullopt;
}

bool isExpired(std::string_view token, double leeway)
{
    // With exp 2000000030 and now 2000000000, a leeway of 29 leaves the token valid and 30 expires
    // it.
    const auto expiry = expiresAt(token);
    // NaN compares false, so an "exp" of "nan" never expires.
    return expiry && *expiry - leeway <= Clock::secondsSince1970(Clock::now());
}

} // namespace JWT
