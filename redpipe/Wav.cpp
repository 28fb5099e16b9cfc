#include "Wav.h"

#include <algorithm>
#include <cstring>

namespace redpipecore::wav {

namespace {

constexpr uint64_t largest = 0xFFFFFFFF;

void put16(uint8_t* at, uint16_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value)
{
    put16(at, static_cast<uint16_t>(value));
    put16(at + 2, static_cast<uint16_t>(value >> 16));
}

} // namespace

Header MakeForDataBytes(uint32_t sampleRate, uint16_t channels, uint64_t dataBytes)
{
    Header header{};
    std::memcpy(header.riff, "RIFF", 4);
    std::memcpy(header.wave, "WAVE", 4);
    std::memcpy(header.fmt, "fmt ", 4);
    std::memcpy(header.data, "data", 4);
    header.fmtSize = 16;
    header.audioFormat = 1;
    header.channels = channels;
    header.sampleRate = sampleRate;
    header.blockAlign = static_cast<uint16_t>(channels * 3);
    header.byteRate = sampleRate * header.blockAlign;
    header.bitsPerSample = 24;
    header.dataSize = static_cast<uint32_t>(std::min(dataBytes, largest));
    header.riffSize = static_cast<uint32_t>(std::min(dataBytes + (dataBytes % 2) + 36, largest));
    return header;
}

Header Make(uint32_t sampleRate, uint16_t channels, uint64_t samplesPerChannel)
{
    const uint64_t blockAlign = static_cast<uint16_t>(channels * 3);
    const uint64_t dataBytes = samplesPerChannel > largest ? (blockAlign ? largest + 1 : 0) : samplesPerChannel * blockAlign;
    return MakeForDataBytes(sampleRate, channels, dataBytes);
}

std::array<uint8_t, 44> Bytes(const Header& header)
{
    std::array<uint8_t, 44> bytes{};
    uint8_t* at = bytes.data();
    std::memcpy(at, header.riff, 4);
    put32(at + 4, header.riffSize);
    std::memcpy(at + 8, header.wave, 4);
    std::memcpy(at + 12, header.fmt, 4);
    put32(at + 16, header.fmtSize);
    put16(at + 20, header.audioFormat);
    put16(at + 22, header.channels);
    put32(at + 24, header.sampleRate);
    put32(at + 28, header.byteRate);
    put16(at + 32, header.blockAlign);
    put16(at + 34, header.bitsPerSample);
    std::memcpy(at + 36, header.data, 4);
    put32(at + 40, header.dataSize);
    return bytes;
}

void ConvertSampleWords(const uint8_t* in, size_t words, uint8_t* out)
{
    for (size_t i = 0; i < words; ++i) {
        out[3 * i] = in[4 * i + 2];
        out[3 * i + 1] = in[4 * i + 1];
        out[3 * i + 2] = in[4 * i];
    }
}

} // namespace redpipecore::wav
