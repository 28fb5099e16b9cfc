#include "PixelFormats.h"

#include <algorithm>
#include <cstring>

namespace redpipecore {

bool FormatIsBgra(std::string_view name) { return name == "bgra"; }
bool FormatIsYuv420P10Le(std::string_view name) { return name == "yuv420p10le"; }
bool FormatIsP010Le(std::string_view name) { return name == "p010le"; }
bool FormatIsNv12(std::string_view name) { return name == "nv12"; }

bool FormatIsKnown(std::string_view name)
{
    return FormatIsBgra(name) || FormatIsYuv420P10Le(name) || FormatIsP010Le(name) || FormatIsNv12(name);
}

uint64_t FrameBytesForFormat(std::string_view name, uint64_t width, uint64_t height)
{
    if (FormatIsYuv420P10Le(name) || FormatIsP010Le(name)) {
        return width * height * 3;
    }
    if (FormatIsNv12(name)) {
        return width * height * 3 / 2;
    }
    return width * height * 4;
}

namespace {

void fill16(uint8_t* out, uint64_t count, uint16_t value)
{
    auto* samples = reinterpret_cast<uint16_t*>(out);
    std::fill(samples, samples + count, value);
}

} // namespace

void FillBlackFrame(std::string_view name, uint64_t width, uint64_t height, uint8_t* out)
{
    const uint64_t luma = width * height;
    if (FormatIsYuv420P10Le(name)) {
        fill16(out, luma, 64);
        fill16(out + 2 * luma, luma / 2, 512);
    } else if (FormatIsP010Le(name)) {
        fill16(out, luma, 64 << 6);
        fill16(out + 2 * luma, luma / 2, 512 << 6);
    } else if (FormatIsNv12(name)) {
        std::memset(out, 16, luma);
        std::memset(out + luma, 128, luma / 2);
    } else {
        for (uint64_t i = 0; i < luma; ++i) {
            out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = 0;
            out[4 * i + 3] = 255;
        }
    }
}

namespace {

inline uint32_t luma10(uint32_t r, uint32_t g, uint32_t b)
{
    return ((5957 * r + 20050 * g + 2024 * b) >> 21) + 64;
}

struct Chroma {
    uint32_t cb;
    uint32_t cr;
};

// The chroma of one 2 x 2 block from the sums of its four samples of each channel.
inline Chroma chroma10(uint32_t sumR, uint32_t sumG, uint32_t sumB)
{
    const int32_t r = static_cast<int32_t>(sumR >> 2);
    const int32_t g = static_cast<int32_t>(sumG >> 2);
    const int32_t b = static_cast<int32_t>(sumB >> 2);
    const int32_t yf = static_cast<int32_t>((13934u * r + 46871u * g + 4732u * b) >> 16);
    // Division rounds toward zero, as the chroma formulas require (a shift would round down).
    const int32_t cb = (b - yf) * 7728 / (1 << 20) + 512;
    const int32_t cr = (r - yf) * 9101 / (1 << 20) + 512;
    return {static_cast<uint32_t>(std::clamp(cb, 0, 1023)), static_cast<uint32_t>(std::clamp(cr, 0, 1023))};
}

// Walks the picture by 2 x 2 blocks, row pair by row pair, handing each block's four
// luma values and its chroma to the layout's writer.
template <typename Writer>
void convert420(const uint16_t* rgb, uint64_t width, uint64_t height, Writer& writer)
{
    for (uint64_t pair = 0; pair < height / 2; ++pair) {
        const uint16_t* top = rgb + 2 * pair * width * 3;
        const uint16_t* bottom = top + width * 3;
        writer.startRows(pair);
        for (uint64_t block = 0; block < width / 2; ++block) {
            const uint16_t* a = top + 6 * block;
            const uint16_t* b = bottom + 6 * block;
            const uint32_t y00 = luma10(a[0], a[1], a[2]);
            const uint32_t y01 = luma10(a[3], a[4], a[5]);
            const uint32_t y10 = luma10(b[0], b[1], b[2]);
            const uint32_t y11 = luma10(b[3], b[4], b[5]);
            const Chroma c = chroma10(uint32_t{a[0]} + a[3] + b[0] + b[3], uint32_t{a[1]} + a[4] + b[1] + b[4],
                                      uint32_t{a[2]} + a[5] + b[2] + b[5]);
            writer.block(block, y00, y01, y10, y11, c);
        }
    }
}

// Writes the blocks of one 4:2:0 layout: a Y plane, then either Cb and Cr planes or one
// plane of (Cb, Cr) pairs. Each value is written as (value >> Drop) << Shift.
template <typename Sample, unsigned Drop, unsigned Shift, bool Interleaved>
class PlaneWriter {
public:
    PlaneWriter(uint8_t* out, uint64_t width, uint64_t height)
        : luma_(reinterpret_cast<Sample*>(out)), chroma_(luma_ + width * height), width_(width),
          planeSize_(width / 2 * (height / 2))
    {
    }

    void startRows(uint64_t pair)
    {
        top_ = luma_ + 2 * pair * width_;
        bottom_ = top_ + width_;
        if (Interleaved) {
            cb_ = chroma_ + pair * width_;
        } else {
            cb_ = chroma_ + pair * (width_ / 2);
            cr_ = cb_ + planeSize_;
        }
    }

    void block(uint64_t i, uint32_t y00, uint32_t y01, uint32_t y10, uint32_t y11, Chroma c)
    {
        top_[2 * i] = store(y00);
        top_[2 * i + 1] = store(y01);
        bottom_[2 * i] = store(y10);
        bottom_[2 * i + 1] = store(y11);
        if (Interleaved) {
            cb_[2 * i] = store(c.cb);
            cb_[2 * i + 1] = store(c.cr);
        } else {
            cb_[i] = store(c.cb);
            cr_[i] = store(c.cr);
        }
    }

private:
    static Sample store(uint32_t value) { return static_cast<Sample>((value >> Drop) << Shift); }

    Sample* luma_;
    Sample* chroma_;
    uint64_t width_;
    uint64_t planeSize_;
    Sample* top_ = nullptr;
    Sample* bottom_ = nullptr;
    Sample* cb_ = nullptr;
    Sample* cr_ = nullptr;
};

template <typename Writer>
void convertWith(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    Writer writer(out, width, height);
    convert420(rgb, width, height, writer);
}

} // namespace

void Rgb16InterleavedToYuv420P10Le(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    convertWith<PlaneWriter<uint16_t, 0, 0, false>>(rgb, width, height, out);
}

void Rgb16InterleavedToP010Le(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    convertWith<PlaneWriter<uint16_t, 0, 6, true>>(rgb, width, height, out);
}

void Rgb16InterleavedToNv12(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    convertWith<PlaneWriter<uint8_t, 2, 0, true>>(rgb, width, height, out);
}

void Rgb16InterleavedToBgra(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    const uint64_t pixels = width * height;
    for (uint64_t i = 0; i < pixels; ++i) {
        out[4 * i] = static_cast<uint8_t>(rgb[3 * i + 2] >> 8);
        out[4 * i + 1] = static_cast<uint8_t>(rgb[3 * i + 1] >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(rgb[3 * i] >> 8);
        out[4 * i + 3] = 255;
    }
}

void Rgb16InterleavedToFormat(std::string_view name, const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    if (FormatIsYuv420P10Le(name)) {
        Rgb16InterleavedToYuv420P10Le(rgb, width, height, out);
    } else if (FormatIsP010Le(name)) {
        Rgb16InterleavedToP010Le(rgb, width, height, out);
    } else if (FormatIsNv12(name)) {
        Rgb16InterleavedToNv12(rgb, width, height, out);
    } else {
        Rgb16InterleavedToBgra(rgb, width, height, out);
    }
}

} // namespace redpipecore
