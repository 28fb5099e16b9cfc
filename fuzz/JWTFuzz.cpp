// The token reader: a JSON Web Token as the review service or a user's settings hand it
// over, read for its claims.

#include "Support/JWT.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view token = FuzzInput::text(data, size);
    if (const auto payload = JWT::payload(token)) {
        for (const auto& [name, value] : payload->items()) JWT::number(&value);
    }
    JWT::claim("sub", token);
    JWT::expiresAt(token);
    JWT::isExpired(token, 30);
    return 0;
}
