#include "Platform/Formats/Base64.h"

#include <openssl/evp.h>

#include <climits>

namespace {

bool isAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The number of padding characters of strict base64, nothing for anything else.
// OpenSSL's decoder forgives white space and stray padding, so the checks are ours.
std::optional<size_t> strictPadding(std::string_view text)
{
    if (text.size() % 4 != 0 || text.size() > INT_MAX) return std::nullopt;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        if (!isAlphabet(text[i])) return std::nullopt;
    }
    return padding;
}

} // namespace

namespace Base64 {

std::optional<std::string> decode(std::string_view text)
{
    const auto padding = strictPadding(text);
    if (!padding) return std::nullopt;
    if (text.empty()) return std::string();
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) return std::nullopt;
    // EVP_DecodeBlock counts a zero byte for each padding character.
    bytes.resize(static_cast<size_t>(length) - *padding);
    return bytes;
}

std::optional<std::string> decodeSkippingOthers(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for (char c : text) {
        if (isAlphabet(c) || c == '=') kept.push_back(c);
    }
    return decode(kept);
}

} // namespace Base64
