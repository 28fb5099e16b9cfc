#include "Wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace redpipecore;

namespace {

uint32_t read32(const std::array<uint8_t, 44>& bytes, size_t at)
{
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint16_t read16(const std::array<uint8_t, 44>& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

TEST(Wav, HeaderOfTwoChannelsAt48k)
{
    const auto bytes = wav::Bytes(wav::Make(48000, 2, 480000));
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(read32(bytes, 4), 2880036u);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(read32(bytes, 16), 16u);
    EXPECT_EQ(read16(bytes, 20), 1);
    EXPECT_EQ(read16(bytes, 22), 2);
    EXPECT_EQ(read32(bytes, 24), 48000u);
    EXPECT_EQ(read32(bytes, 28), 288000u);
    EXPECT_EQ(read16(bytes, 32), 6);
    EXPECT_EQ(read16(bytes, 34), 24);
    EXPECT_EQ(std::memcmp(bytes.data() + 36, "data", 4), 0);
    EXPECT_EQ(read32(bytes, 40), 2880000u);
}

TEST(Wav, SizesClampAndCountThePadByte)
{
    const auto huge = wav::Bytes(wav::Make(48000, 2, 1ull << 31));
    EXPECT_EQ(read32(huge, 4), 0xFFFFFFFFu);
    EXPECT_EQ(read32(huge, 40), 0xFFFFFFFFu);
    const auto beyond = wav::Bytes(wav::Make(48000, 8, 1ull << 40));
    EXPECT_EQ(read32(beyond, 40), 0xFFFFFFFFu);

    // One channel, 4801 samples: 14403 data bytes, so a pad byte follows and RIFF counts it.
    const auto odd = wav::Bytes(wav::MakeForDataBytes(48000, 1, 14403));
    EXPECT_EQ(read32(odd, 40), 14403u);
    EXPECT_EQ(read32(odd, 4), 14440u);
}

TEST(Wav, SampleWordsBecomeTheirTop24BitsLittleEndian)
{
    const std::vector<uint8_t> words = {0x12, 0x34, 0x56, 0x78, 0xFF, 0x00, 0x80, 0x01};
    std::vector<uint8_t> out(6);
    wav::ConvertSampleWords(words.data(), 2, out.data());
    EXPECT_EQ(out, (std::vector<uint8_t>{0x56, 0x34, 0x12, 0x80, 0x00, 0xFF}));
}

} // namespace
