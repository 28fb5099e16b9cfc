// SHA-256 digests through OpenSSL's libcrypto.
#pragma once

#include <string>
#include <string_view>

namespace Sha256 {

// The digest of the bytes as 64 lower-case hexadecimal digits.
std::string hexDigest(std::string_view bytes);

} // namespace Sha256
