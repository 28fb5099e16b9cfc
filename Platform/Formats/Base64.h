// Base64 decoding (RFC 4648, standard alphabet), backed by OpenSSL's libcrypto.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Base64 {

// The decoded bytes of strict base64: a length that is a multiple of 4, only the
// standard alphabet, and "=" only as the last one or two characters. Anything else
// (white space and line ends included) gives nothing.
std::optional<std::string> decode(std::string_view text);

// As decode, after dropping every character outside the alphabet and "=" (line ends,
// blanks, anything else): the lenient reading of base64 pasted from elsewhere.
std::optional<std::string> decodeSkippingOthers(std::string_view text);

} // namespace Base64
