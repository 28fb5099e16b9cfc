// The raw frame layouts redpipe writes ("bgra", "yuv420p10le", "p010le", "nv12", as FFmpeg
// names them), their frame sizes and black frames, and the conversion of the SDK's
// 16-bit RGB pictures into them (BT.709, limited range, 4:2:0 with each chroma sample
// the truncated mean of its 2 x 2 block).
//
// Pure functions on caller-owned buffers: no allocation, no state, integer arithmetic
// only. Width and height are even; source and output do not overlap; a width or height
// of 0 writes nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace redpipecore {

// Exact, case-sensitive matches of the format names.
bool FormatIsBgra(std::string_view name);
bool FormatIsYuv420P10Le(std::string_view name);
bool FormatIsP010Le(std::string_view name);
bool FormatIsNv12(std::string_view name);
bool FormatIsKnown(std::string_view name);

// 3wh for "yuv420p10le" and "p010le", 3wh / 2 for "nv12", 4wh for "bgra" and any other name.
uint64_t FrameBytesForFormat(std::string_view name, uint64_t width, uint64_t height);

// Fills one frame of the format with black (FrameBytesForFormat bytes).
void FillBlackFrame(std::string_view name, uint64_t width, uint64_t height, uint8_t* out);

// RGB16 interleaved (R, G, B native-endian 16-bit samples, full range) to one whole frame.
void Rgb16InterleavedToYuv420P10Le(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out);
void Rgb16InterleavedToP010Le(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out);
void Rgb16InterleavedToNv12(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out);
// The high byte of each sample, alpha 255.
void Rgb16InterleavedToBgra(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out);
// The converter of the named format.
void Rgb16InterleavedToFormat(std::string_view name, const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out);

} // namespace redpipecore
