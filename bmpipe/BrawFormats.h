// The picture formats and scales bmpipe offers, with what each means to the SDK and to
// FFmpeg, and the bytes of one pixel as the SDK lays them out.
#pragma once

#include "StandIns/BlackmagicRaw/BlackmagicRawAPI.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace BrawFormats {

struct ColorFormat {
    std::string option;        // the value of "-c"
    BlackmagicRawResourceFormat resourceFormat;
    std::string ffmpegFormat;  // empty when FFmpeg has no rawvideo format for it
    std::string description;   // on the help page
};

// FFmpeg's input options that say the frames are BT.709 and that what FFmpeg makes of
// them is limited range; without them it takes BT.601 when it converts to YCbCr.
inline constexpr const char* ffmpegColorOptions =
    "-color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709";

// In the order the help page lists them; the first is the default.
const std::vector<ColorFormat>& colorFormats();
// nullptr for an option value not in the list.
const ColorFormat* colorFormat(const std::string& option);

// The SDK's code for a scale factor of 1, 2, 4 or 8; full size for anything else.
BlackmagicRawResolutionScale resolutionScale(int factor);

// 8 for the 16-bit formats with alpha, 6 for 16-bit RGB, 16 and 12 for float RGBA and RGB,
// 4 for anything else.
std::size_t bytesPerPixel(BlackmagicRawResourceFormat format);

// A black picture: every colour 0, alpha (where there is one) full.
std::vector<unsigned char> blackFrame(BlackmagicRawResourceFormat format, std::uint32_t width, std::uint32_t height);

} // namespace BrawFormats
