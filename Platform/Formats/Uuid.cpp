/*
 * Draws sixteen random bytes, fixes the bits that mark a version 4 UUID and writes them out as
 * text.
 */
#include "Platform/Formats/Uuid.h"

#include <array>
#include <cstdint>
#include <random>
#include <sys/random.h>

namespace Uuid {

std::string random()
{
    std::array<uint8_t, 16> bytes{};
    // An error or a short read redraws all sixteen bytes from the fallback.
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        std::random_device fallback;
        for (auto& byte : bytes) {
            byte = static_cast<uint8_t>(fallback());
        }
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes group the digits 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

} // namespace Uuid
