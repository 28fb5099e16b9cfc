/*
 * Computes the pictures of a synthetic clip from frame index, format and size. The formats table
 * ties each resource format to a channel width and a memory layout; byteCount uses it to size the
 * buffer and render uses it to pick the channel type for the fill template. Callers get the size
 * from scaledSize, allocate byteCount bytes and then call render, which checks neither the size
 * nor the buffer.
 */
#include "StandIns/BlackmagicRaw/SyntheticPicture.h"

#include <cstring>

namespace SyntheticPicture {

namespace {

// The channel types of the formats, from the eight-bit value.
struct U8 {
    using T = std::uint8_t;
    static T from(std::uint8_t v) { return v; }
    static constexpr T full = 0xff;
};
struct U16 {
    using T = std::uint16_t;
    // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 0xff reaches
    // exactly 0xffff.
    static T from(std::uint8_t v) { return T(v * 257); }
    static constexpr T full = 0xffff;
};
struct F32 {
    using T = float;
    static T from(std::uint8_t v) { return float(v) / 255.0f; }
    static constexpr T full = 1.0f;
};

// Describes where fill puts each colour. The positions count channels within one pixel and are
// used by interleaved layouts; the planar branch has its plane order built in.
struct Layout {
    int channels;        // per pixel, in memory order
    bool planar;         // R, G, B planes one after the other
    int red, green, blue; // memory positions of the colours
    int alpha;            // -1 without alpha
};

template <class Channel>
void fill(std::uint64_t frame, const Layout& layout, std::uint32_t width, std::uint32_t height, void* out)
{
    using T = typename Channel::T;
    // The cast keeps the low eight bits, so frame 300 is drawn with red 44.
    const T red = Channel::from(std::uint8_t(frame));
    T* pixels = static_cast<T*>(out);
    if (layout.planar) {
        // A plane holds one sample per pixel. At 1920 x 1080 green starts 2073600 samples after
        // red, and blue the same distance after green. The size_t cast keeps the product from
        // wrapping at 32 bits.
        const std::size_t plane = std::size_t(width) * height;
        for (std::uint32_t y = 0; y < height; ++y) {
            const T blue = Channel::from(std::uint8_t(y));
            T* r = pixels + std::size_t(y) * width;
            T* g = r + plane;
            T* b = g + plane;
            for (std::uint32_t x = 0; x < width; ++x) {
                r[x] = red;
                g[x] = Channel::from(std::uint8_t(x));
                b[x] = blue;
            }
        }
        return;
    }
    // One row of the picture depends on y only through blue: make the first row, then
    // copy it with blue changed.
    const std::size_t rowLength = std::size_t(width) * layout.channels;
    T* first = pixels;
    for (std::uint32_t x = 0; x < width; ++x) {
        T* pixel = first + std::size_t(x) * layout.channels;
        pixel[layout.red] = red;
        pixel[layout.green] = Channel::from(std::uint8_t(x));
        // Row 0 has blue 0, so the template row is already the finished first row.
        pixel[layout.blue] = Channel::from(0);
        if (layout.alpha >= 0)
            pixel[layout.alpha] = Channel::full;
    }
    // Starts at 1 because row 0 is the source of the copies. Red, green and alpha come with the
    // memcpy, which leaves one sample per pixel to write.
    for (std::uint32_t y = 1; y < height; ++y) {
        T* row = pixels + std::size_t(y) * rowLength;
        std::memcpy(row, first, rowLength * sizeof(T));
        const T blue = Channel::from(std::uint8_t(y));
        for (std::uint32_t x = 0; x < width; ++x)
            row[std::size_t(x) * layout.channels + layout.blue] = blue;
    }
}

struct FormatInfo {
    BlackmagicRawResourceFormat format;
    std::size_t channelBytes;
    Layout layout;
};

// Columns are format, bytes per channel, then the Layout fields in order. For BGRA the 2, 1, 0
// puts red third and blue first in memory. channelBytes has to match the size of the channel type
// that render picks for it, or byteCount and fill would disagree about the buffer.
const FormatInfo formats[] = {
    {blackmagicRawResourceFormatRGBAU8, 1, {4, false, 0, 1, 2, 3}},
    {blackmagicRawResourceFormatBGRAU8, 1, {4, false, 2, 1, 0, 3}},
    {blackmagicRawResourceFormatRGBU16, 2, {3, false, 0, 1, 2, -1}},
    {blackmagicRawResourceFormatRGBU16Planar, 2, {3, true, 0, 1, 2, -1}},
    {blackmagicRawResourceFormatRGBF32, 4, {3, false, 0, 1, 2, -1}},
    {blackmagicRawResourceFormatRGBF32Planar, 4, {3, true, 0, 1, 2, -1}},
    {blackmagicRawResourceFormatBGRAF32, 4, {4, false, 2, 1, 0, 3}},
};

const FormatInfo* find(BlackmagicRawResourceFormat format)
{
    for (const auto& info : formats)
        if (info.format == format)
            return &info;
    return nullptr;
}

} // namespace

Size scaledSize(std::uint32_t width, std::uint32_t height, BlackmagicRawResolutionScale scale)
{
    std::uint32_t divisor = 0;
    if (scale == blackmagicRawResolutionScaleFull)
        divisor = 1;
    else if (scale == blackmagicRawResolutionScaleHalf)
        divisor = 2;
    else if (scale == blackmagicRawResolutionScaleQuarter)
        divisor = 4;
    else if (scale == blackmagicRawResolutionScaleEighth)
        divisor = 8;
    if (divisor == 0)
        return {};
    // Integer division rounds down, and the floor of 1 keeps a tiny clip from vanishing: at one
    // eighth, 1080 becomes 135 and 6 becomes 1.
    auto scaled = [divisor](std::uint32_t full) { return full / divisor > 0 ? full / divisor : 1; };
    return {scaled(width), scaled(height)};
}

// Multiplies pixels by channels and channel bytes, checking each step: 1920 x 1080 in RGBU16 is
// 2073600 x 6 = 12441600.
std::size_t byteCount(BlackmagicRawResourceFormat format, std::uint32_t width, std::uint32_t height)
{
    const FormatInfo* info = find(format);
    std::size_t bytes = 0;
    // A clip may claim any size; one whose picture size overflows cannot be made.
    if (!info || __builtin_mul_overflow(std::size_t(width), std::size_t(height), &bytes) ||
        __builtin_mul_overflow(bytes, std::size_t(info->layout.channels) * info->channelBytes, &bytes))
        return 0;
    return bytes;
}

void render(std::uint64_t frameIndex, BlackmagicRawResourceFormat format, std::uint32_t width,
            std::uint32_t height, void* out)
{
    const FormatInfo* info = find(format);
    if (!info)
        return;
    // The channel width alone selects the type; four bytes, the only other width in the table,
    // takes the default branch as float.
    switch (info->channelBytes) {
    case 1: fill<U8>(frameIndex, info->layout, width, height, out); break;
    case 2: fill<U16>(frameIndex, info->layout, width, height, out); break;
    default: fill<F32>(frameIndex, info->layout, width, height, out); break;
    }
}

} // namespace SyntheticPicture
