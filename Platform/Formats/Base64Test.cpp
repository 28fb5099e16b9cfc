#include "Platform/Formats/Base64.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Base64, DecodesStrictTextOnly)
{
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"", std::string()},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"+/8A", std::string("\xfb\xff\x00", 3)},
        {"AAAA", std::string(3, '\0')},
        {"QQ", std::nullopt},      // not a multiple of 4
        {"QQ=", std::nullopt},
        {"Q===", std::nullopt},    // three padding characters
        {"====", std::nullopt},
        {"QQ=A", std::nullopt},    // padding before the end
        {"Q Q=", std::nullopt},    // white space inside
        {" QQ==", std::nullopt},
        {"QQ==\n", std::nullopt},
        {"QUJ-", std::nullopt},    // base64url characters are not the standard alphabet
        {"QUJ_", std::nullopt},
        {std::string("QQ\0=", 4), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::decode(c.text), c.bytes) << '"' << c.text << '"';
    }
}

TEST(Base64, DecodesPastedTextSkippingWhatIsNotBase64)
{
    struct Case {
        std::string text;
        std::optional<std::string> bytes;
    };
    const std::vector<Case> cases = {
        {"QUJD\nREVG\n", "ABCDEF"},  // line ends of a PEM-style wrap
        {"  QU JD\r\n\t", "ABC"},
        {"Q*Q-=\"=", "A"},           // strays between the characters
        {"", std::string()},
        {"!!!!", std::string()},     // nothing left
        {"QUJ", std::nullopt},       // what is left must still be whole
        {"Q=Q=", std::nullopt},      // padding stays padding
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::decodeSkippingOthers(c.text), c.bytes) << '"' << c.text << '"';
    }
}
