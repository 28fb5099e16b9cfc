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

// The helpers are forced inline so that each converter clone compiles them for its own
// instruction set (clang takes no flatten beside target_clones, so each says it itself).
#define REDPIPE_INLINE inline __attribute__((always_inline))

REDPIPE_INLINE uint32_t luma10(uint32_t r, uint32_t g, uint32_t b)
{
    return ((5957 * r + 20050 * g + 2024 * b) >> 21) + 64;
}

struct Chroma {
    uint32_t cb;
    uint32_t cr;
};

// The chroma of one 2 x 2 block from the sums of its four samples of each channel.
REDPIPE_INLINE Chroma chroma10(uint32_t sumR, uint32_t sumG, uint32_t sumB)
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

// Converts the picture a row pair at a time, in runs of up to `run` pixels: each run is
// first split into planar R, G and B of both rows, so that the luma and chroma loops
// read contiguous samples and the compiler can vectorise them.
template <typename Sample, unsigned Drop, unsigned Shift, bool Interleaved>
REDPIPE_INLINE void convert420(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    constexpr uint64_t run = 256;
    uint16_t planes[6][run]; // R, G, B of the top row, then of the bottom row
    const auto store = [](uint32_t value) __attribute__((always_inline)) {
        return static_cast<Sample>((value >> Drop) << Shift);
    };

    Sample* const luma = reinterpret_cast<Sample*>(out);
    Sample* const chroma = luma + width * height;
    const uint64_t chromaPlane = width / 2 * (height / 2);
    for (uint64_t pair = 0; pair < height / 2; ++pair) {
        const uint16_t* rows[2] = {rgb + 2 * pair * width * 3, rgb + (2 * pair + 1) * width * 3};
        Sample* lumaRows[2] = {luma + 2 * pair * width, luma + (2 * pair + 1) * width};
        Sample* const cb = Interleaved ? chroma + pair * width : chroma + pair * (width / 2);
        Sample* const cr = cb + chromaPlane;
        for (uint64_t first = 0; first < width; first += run) {
            const uint64_t n = std::min(run, width - first);
            for (int row = 0; row < 2; ++row) {
                const uint16_t* __restrict source = rows[row] + 3 * first;
                uint16_t* __restrict r = planes[3 * row];
                uint16_t* __restrict g = planes[3 * row + 1];
                uint16_t* __restrict b = planes[3 * row + 2];
                for (uint64_t x = 0; x < n; ++x) {
                    r[x] = source[3 * x];
                    g[x] = source[3 * x + 1];
                    b[x] = source[3 * x + 2];
                }
                Sample* __restrict y = lumaRows[row] + first;
                for (uint64_t x = 0; x < n; ++x) {
                    y[x] = store(luma10(r[x], g[x], b[x]));
                }
            }
            const uint16_t* __restrict rt = planes[0];
            const uint16_t* __restrict gt = planes[1];
            const uint16_t* __restrict bt = planes[2];
            const uint16_t* __restrict rb = planes[3];
            const uint16_t* __restrict gb = planes[4];
            const uint16_t* __restrict bb = planes[5];
            Sample* __restrict u = cb + (Interleaved ? first : first / 2);
            Sample* __restrict v = cr + first / 2;
            for (uint64_t i = 0; i < n / 2; ++i) {
                const Chroma c = chroma10(uint32_t{rt[2 * i]} + rt[2 * i + 1] + rb[2 * i] + rb[2 * i + 1],
                                          uint32_t{gt[2 * i]} + gt[2 * i + 1] + gb[2 * i] + gb[2 * i + 1],
                                          uint32_t{bt[2 * i]} + bt[2 * i + 1] + bb[2 * i] + bb[2 * i + 1]);
                if (Interleaved) {
                    u[2 * i] = store(c.cb);
                    u[2 * i + 1] = store(c.cr);
                } else {
                    u[i] = store(c.cb);
                    v[i] = store(c.cr);
                }
            }
        }
    }
}

} // namespace

// Each converter is also built for AVX2, chosen at load time where the processor has it.
#define REDPIPE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

REDPIPE_VECTOR_CLONES void Rgb16InterleavedToYuv420P10Le(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    convert420<uint16_t, 0, 0, false>(rgb, width, height, out);
}

REDPIPE_VECTOR_CLONES void Rgb16InterleavedToP010Le(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    convert420<uint16_t, 0, 6, true>(rgb, width, height, out);
}

REDPIPE_VECTOR_CLONES void Rgb16InterleavedToNv12(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
{
    convert420<uint8_t, 2, 0, true>(rgb, width, height, out);
}

REDPIPE_VECTOR_CLONES void Rgb16InterleavedToBgra(const uint16_t* rgb, uint64_t width, uint64_t height, uint8_t* out)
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
