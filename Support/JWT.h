// Reads the claims of a JSON Web Token without checking its signature. What it gives
// is a client-side hint (who the token names, when it runs out) and must never be used
// to grant anything: anyone can make a token that reads however they like. It checks
// no signature, validates no header and keeps no key.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace JWT {

// The decoded payload object: the second non-empty piece between the dots, base64url
// with or without padding. Nothing when it does not decode to a JSON object.
std::optional<nlohmann::json> payload(std::string_view token);

// The named claim when the payload has it as a text.
std::optional<std::string> claim(std::string_view name, std::string_view token);

// The "exp" claim (seconds since 1970-01-01 UTC) read by number().
std::optional<double> expiresAt(std::string_view token);

// A claim value as a number: a JSON number, true/false as 1/0, or a text that is a
// floating-point number as a whole ("1700000000", "1.7e9"). Nothing for anything else.
std::optional<double> number(const nlohmann::json* value);

// True when exp - leeway is at or before now: a positive leeway reports the token as
// expired that many seconds early. A token without a readable numeric "exp" is never
// reported as expired.
bool isExpired(std::string_view token, double leeway = 0);

} // namespace JWT
