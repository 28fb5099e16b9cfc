// redpipe's converters on pictures of any content and any even size up to 512 x 258:
// the first two bytes give the size, the rest are the RGB16 samples, repeated to fill
// the picture. Each converter must stay inside a buffer of exactly the frame size and
// write every byte of it, so that the frame never depends on what the buffer held.

#include "redpipe/PixelFormats.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4) return 0;
    const uint64_t width = 2 * (1 + data[0]);
    const uint64_t height = 2 * (1 + data[1] % 129);
    std::vector<uint16_t> rgb(width * height * 3);
    const size_t sampleBytes = (size - 2) & ~size_t{1};
    for (size_t i = 0; i < rgb.size(); ++i) {
        std::memcpy(&rgb[i], data + 2 + (2 * i) % sampleBytes, 2);
    }
    for (const char* format : {"bgra", "yuv420p10le", "p010le", "nv12"}) {
        const size_t frameBytes = redpipecore::FrameBytesForFormat(format, width, height);
        std::vector<uint8_t> cleared(frameBytes, 0x00), filled(frameBytes, 0xFF);
        redpipecore::Rgb16InterleavedToFormat(format, rgb.data(), width, height, cleared.data());
        redpipecore::Rgb16InterleavedToFormat(format, rgb.data(), width, height, filled.data());
        if (cleared != filled) std::abort();
    }
    return 0;
}
