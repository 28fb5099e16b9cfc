// The pictures of a synthetic clip. Pixel (x, y) of frame f has the colour
// (f mod 256, x mod 256, y mod 256) in eight-bit steps with full alpha, so every frame
// carries its index in its red channel. Deeper formats hold the same picture: a 16-bit
// channel is the eight-bit value times 257, a float channel the eight-bit value / 255.
#pragma once

#include "StandIns/BlackmagicRaw/BlackmagicRawAPI.h"

#include <cstddef>
#include <cstdint>

namespace SyntheticPicture {

// The picture size at a resolution scale: the full size divided by 1, 2, 4 or 8, at least
// 1; 0 x 0 for a scale that is not one of the four.
struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
Size scaledSize(std::uint32_t width, std::uint32_t height, BlackmagicRawResolutionScale scale);

// Bytes of one picture in a resource format; 0 for a format the stand-in cannot make or
// a size that overflows.
std::size_t byteCount(BlackmagicRawResourceFormat format, std::uint32_t width, std::uint32_t height);

// Writes frame `frameIndex` into `out`, which holds byteCount(...) bytes.
void render(std::uint64_t frameIndex, BlackmagicRawResourceFormat format, std::uint32_t width,
            std::uint32_t height, void* out);

} // namespace SyntheticPicture
