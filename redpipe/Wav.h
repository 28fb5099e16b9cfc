// The 44-byte header of a 24-bit PCM WAV file and the SDK's audio sample words turned
// into its 3-byte little-endian samples.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace redpipecore::wav {

struct Header {
    char riff[4];          // "RIFF"
    uint32_t riffSize;     // data size + 36 (+ 1 for a pad byte), at most 0xFFFFFFFF
    char wave[4];          // "WAVE"
    char fmt[4];           // "fmt "
    uint32_t fmtSize;      // 16
    uint16_t audioFormat;  // 1, PCM
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate;     // sampleRate x blockAlign
    uint16_t blockAlign;   // channels x 3
    uint16_t bitsPerSample; // 24
    char data[4];          // "data"
    uint32_t dataSize;     // samples per channel x blockAlign, at most 0xFFFFFFFF
};

// The header of a file that holds samplesPerChannel samples of each channel.
Header Make(uint32_t sampleRate, uint16_t channels, uint64_t samplesPerChannel);
// The header of a file that holds dataBytes bytes of sample data (followed by a pad
// byte when that is odd).
Header MakeForDataBytes(uint32_t sampleRate, uint16_t channels, uint64_t dataBytes);
// The header as it is stored: 44 bytes, integers little-endian.
std::array<uint8_t, 44> Bytes(const Header& header);

// Each 4-byte word, most significant byte first (b0 b1 b2 b3), becomes the 3 bytes
// b2 b1 b0: its top 24 bits, little-endian. `out` holds 3 x words bytes.
void ConvertSampleWords(const uint8_t* in, size_t words, uint8_t* out);

} // namespace redpipecore::wav
