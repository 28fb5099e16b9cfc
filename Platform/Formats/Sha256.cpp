/*
 * Hashes a byte string in one libcrypto call and spells the digest as text, two digits to the
 * byte.
 */
#include "Platform/Formats/Sha256.h"

#include <openssl/evp.h>

#include <array>

namespace Sha256 {

std::string hexDigest(std::string_view bytes)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char hexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half goes first: byte 0x3F becomes "3f".
        hex += hexDigits[digest[i] >> 4];
        hex += hexDigits[digest[i] & 0x0F];
    }
    return hex;
}

} // namespace Sha256
