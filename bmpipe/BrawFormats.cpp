/*
 * Turns a format option into the SDK's and FFmpeg's names for it, and a format into the size and
 * the black bytes of a picture. An option is looked up in one fixed table, and the resource format
 * found there is what the size and black-picture functions take. Only the option lookup reports a
 * miss; an unlisted format or scale factor falls through to a default.
 */
#include "bmpipe/BrawFormats.h"

#include <cstring>

namespace BrawFormats {

const std::vector<ColorFormat>& colorFormats()
{
    // Built on the first call and kept until exit, so the pointers colorFormat() returns into it
    // stay valid.
    static const std::vector<ColorFormat> formats = {
        {"rgba", blackmagicRawResourceFormatRGBAU8, "rgba", "Unsigned 8bit interleaved RGBA (FFmpeg format: rgba)"},
        {"bgra", blackmagicRawResourceFormatBGRAU8, "bgra", "Unsigned 8bit interleaved BGRA (FFmpeg format: bgra)"},
        {"16il", blackmagicRawResourceFormatRGBU16, "rgb48le", "Unsigned 16bit interleaved RGB (FFmpeg format: rgb48le)"},
        {"16pl", blackmagicRawResourceFormatRGBU16Planar, "gbrp16le",
         "Unsigned 16bit planar RGB      (FFmpeg format: gbrp16le)"},
        {"f32s", blackmagicRawResourceFormatRGBF32, "", "Floating point interleaved RGB"},
        {"f32p", blackmagicRawResourceFormatRGBF32Planar, "", "Floating point planar RGB"},
        {"f32a", blackmagicRawResourceFormatBGRAF32, "", "Floating point interleaved BGRA"},
    };
    return formats;
}

const ColorFormat* colorFormat(const std::string& option)
{
    // The match is exact, case included: "RGBA" finds nothing.
    for (const auto& format : colorFormats())
        if (format.option == option)
            return &format;
    return nullptr;
}

BlackmagicRawResolutionScale resolutionScale(int factor)
{
    switch (factor) {
    case 2: return blackmagicRawResolutionScaleHalf;
    case 4: return blackmagicRawResolutionScaleQuarter;
    case 8: return blackmagicRawResolutionScaleEighth;
    default: return blackmagicRawResolutionScaleFull;
    }
}

std::size_t bytesPerPixel(BlackmagicRawResourceFormat format)
{
    switch (format) {
    case blackmagicRawResourceFormatRGBAU16:
    case blackmagicRawResourceFormatBGRAU16: return 8;
    case blackmagicRawResourceFormatRGBU16:
    // A planar pixel is spread over three planes, but 3 channels of 2 bytes still add up to 6.
    case blackmagicRawResourceFormatRGBU16Planar: return 6;
    case blackmagicRawResourceFormatBGRAF32: return 16;
    case blackmagicRawResourceFormatRGBF32Planar:
    case blackmagicRawResourceFormatRGBF32: return 12;
    default: return 4;
    }
}

std::vector<unsigned char> blackFrame(BlackmagicRawResourceFormat format, std::uint32_t width, std::uint32_t height)
{
    const std::size_t pixelBytes = bytesPerPixel(format);
    // pixelBytes is a size_t and comes first, so the product is not cut to the 32 bits of width
    // and height.
    std::vector<unsigned char> frame(pixelBytes * width * height, 0);
    // The alpha channel is the last of each pixel in every interleaved format with one.
    std::vector<unsigned char> alpha;
    if (format == blackmagicRawResourceFormatRGBAU8 || format == blackmagicRawResourceFormatBGRAU8)
        alpha = {0xff};
    else if (format == blackmagicRawResourceFormatRGBAU16 || format == blackmagicRawResourceFormatBGRAU16)
        alpha = {0xff, 0xff};
    else if (format == blackmagicRawResourceFormatBGRAF32) {
        const float one = 1.0f;
        alpha.resize(sizeof one);
        std::memcpy(alpha.data(), &one, sizeof one);
    }
    // For rgba at 2 by 1 the frame has 8 bytes and alpha goes to bytes 3 and 7; for f32a it starts
    // at byte 12 of each 16.
    if (!alpha.empty())
        for (std::size_t at = pixelBytes - alpha.size(); at < frame.size(); at += pixelBytes)
            std::memcpy(frame.data() + at, alpha.data(), alpha.size());
    return frame;
}

} // namespace BrawFormats
