#include "PixelFormats.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace redpipecore;

namespace {

struct Rgb {
    uint16_t r, g, b;
};

std::vector<uint16_t> picture(uint64_t width, uint64_t height, Rgb colour)
{
    std::vector<uint16_t> rgb;
    for (uint64_t i = 0; i < width * height; ++i) {
        rgb.insert(rgb.end(), {colour.r, colour.g, colour.b});
    }
    return rgb;
}

std::vector<uint8_t> convert(const std::string& format, const std::vector<uint16_t>& rgb, uint64_t width, uint64_t height)
{
    std::vector<uint8_t> out(FrameBytesForFormat(format, width, height), 0xEE);
    Rgb16InterleavedToFormat(format, rgb.data(), width, height, out.data());
    return out;
}

uint16_t sample16(const std::vector<uint8_t>& bytes, size_t index)
{
    return static_cast<uint16_t>(bytes[2 * index] | bytes[2 * index + 1] << 8);
}

struct Expected {
    const char* name;
    Rgb colour;
    uint16_t y, cb, cr; // 10-bit
};

// BT.709 limited range, from the conversion's integer formulas.
const Expected colours[] = {
    {"white", {65535, 65535, 65535}, 939, 512, 512},
    {"black", {0, 0, 0}, 64, 512, 512},
    {"red", {65535, 0, 0}, 250, 410, 959},
    {"cyan", {0, 65535, 65535}, 753, 614, 65}, // Cr rounds toward zero: -447.88 gives -447
    {"blue", {0, 0, 65535}, 127, 960, 471},
};

TEST(PixelFormats, SolidColoursInEveryLayout)
{
    for (const Expected& e : colours) {
        SCOPED_TRACE(e.name);
        const auto rgb = picture(2, 2, e.colour);

        const auto planar = convert("yuv420p10le", rgb, 2, 2);
        ASSERT_EQ(planar.size(), 12u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(sample16(planar, i), e.y);
        }
        EXPECT_EQ(sample16(planar, 4), e.cb);
        EXPECT_EQ(sample16(planar, 5), e.cr);

        const auto p010 = convert("p010le", rgb, 2, 2);
        ASSERT_EQ(p010.size(), 12u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(sample16(p010, i), e.y << 6);
        }
        EXPECT_EQ(sample16(p010, 4), e.cb << 6);
        EXPECT_EQ(sample16(p010, 5), e.cr << 6);

        const auto nv12 = convert("nv12", rgb, 2, 2);
        ASSERT_EQ(nv12.size(), 6u);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(nv12[i], e.y >> 2);
        }
        EXPECT_EQ(nv12[4], e.cb >> 2);
        EXPECT_EQ(nv12[5], e.cr >> 2);
    }
}

TEST(PixelFormats, ChromaTakesTheTruncatedMeanOfItsBlock)
{
    // Red 147, 147, 147, 146 averages to 146 (146.75 truncated); 146 gives Cr 512, 147 would give 513.
    std::vector<uint16_t> rgb = {147, 0, 0, 147, 0, 0, 147, 0, 0, 146, 0, 0};
    const auto out = convert("yuv420p10le", rgb, 2, 2);
    EXPECT_EQ(sample16(out, 4), 512);
    EXPECT_EQ(sample16(out, 5), 512);
}

TEST(PixelFormats, PlanesAndSitingOfEachLayout)
{
    // 4 x 2: a white block on the left, a red block on the right.
    std::vector<uint16_t> rgb;
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            const Rgb c = x < 2 ? Rgb{65535, 65535, 65535} : Rgb{65535, 0, 0};
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    }
    const auto planar = convert("yuv420p10le", rgb, 4, 2);
    const std::vector<uint16_t> planarWant = {939, 939, 250, 250, 939, 939, 250, 250, 512, 410, 512, 959};
    for (size_t i = 0; i < planarWant.size(); ++i) {
        EXPECT_EQ(sample16(planar, i), planarWant[i]) << i;
    }
    const auto p010 = convert("p010le", rgb, 4, 2);
    const std::vector<uint16_t> p010Want = {939, 939, 250, 250, 939, 939, 250, 250, 512, 512, 410, 959};
    for (size_t i = 0; i < p010Want.size(); ++i) {
        EXPECT_EQ(sample16(p010, i), p010Want[i] << 6) << i;
    }
    const auto nv12 = convert("nv12", rgb, 4, 2);
    const std::vector<uint8_t> nv12Want = {234, 234, 62, 62, 234, 234, 62, 62, 128, 128, 102, 239};
    EXPECT_EQ(nv12, nv12Want);
    const auto bgra = convert("bgra", std::vector<uint16_t>{0x1234, 0xABCD, 0xFF00}, 1, 1);
    EXPECT_EQ(bgra, (std::vector<uint8_t>{0xFF, 0xAB, 0x12, 0xFF}));
}

TEST(PixelFormats, FrameSizesAndBlackFrames)
{
    EXPECT_EQ(FrameBytesForFormat("bgra", 1536, 810), 4976640u);
    EXPECT_EQ(FrameBytesForFormat("yuv420p10le", 1536, 810), 3732480u);
    EXPECT_EQ(FrameBytesForFormat("p010le", 1536, 810), 3732480u);
    EXPECT_EQ(FrameBytesForFormat("nv12", 1536, 810), 1866240u);
    EXPECT_EQ(FrameBytesForFormat("BGRA", 2, 2), 16u);
    EXPECT_FALSE(FormatIsBgra("BGRA"));
    EXPECT_FALSE(FormatIsNv12("nv12 "));

    // Black converts to exactly the black frame.
    for (const char* format : {"yuv420p10le", "p010le", "nv12"}) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> black(FrameBytesForFormat(format, 4, 4), 0xEE);
        FillBlackFrame(format, 4, 4, black.data());
        EXPECT_EQ(black, convert(format, picture(4, 4, {0, 0, 0}), 4, 4));
    }
    std::vector<uint8_t> bgra(16, 0xEE);
    FillBlackFrame("bgra", 2, 2, bgra.data());
    EXPECT_EQ(bgra, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));

    // Nothing to write for an empty picture.
    std::vector<uint8_t> untouched(4, 0xEE);
    Rgb16InterleavedToNv12(nullptr, 0, 2, untouched.data());
    EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xEE));
}

// A smooth picture (chroma filters agree on it) with the full range of each channel.
std::vector<uint16_t> gradient(uint64_t width, uint64_t height)
{
    std::vector<uint16_t> rgb;
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) {
            rgb.push_back(static_cast<uint16_t>(x * 65535 / (width - 1)));
            rgb.push_back(static_cast<uint16_t>(y * 65535 / (height - 1)));
            rgb.push_back(static_cast<uint16_t>((x + y) * 65535 / (width + height - 2)));
        }
    }
    return rgb;
}

// FFmpeg converts the same RGB48 picture through zimg (its "zscale" filter), BT.709
// limited range, with each chroma sample centred in its 2 x 2 block as ours is. (Its
// swscale path is biased by up to 4 ten-bit codes on RGB48 input, so it makes no
// reference for one code value.) p010le and nv12 are repacked from its 10-bit result;
// bgra is a plain depth reduction.
TEST(PixelFormats, AgreesWithFFmpegWithinOneCodeValue)
{
    const uint64_t width = 256, height = 128;
    TemporaryDirectory folder;
    const auto rgb = gradient(width, height);
    std::ofstream(folder / "in.rgb", std::ios::binary)
        .write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size() * 2));

    for (const std::string format : {"yuv420p10le", "p010le", "nv12", "bgra"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pixel_format",
                                            "rgb48le", "-video_size", "256x128", "-i", folder / "in.rgb"};
        if (format != "bgra") {
            command.insert(command.end(), {"-vf", "zscale=matrix=709:range=limited:dither=none:filter=bilinear:chromal=center,format=yuv420p10le",
                                           "-colorspace", "bt709", "-color_range", "tv"});
        }
        command.insert(command.end(), {"-pix_fmt", format, "-f", "rawvideo", "-y", folder / "out.raw"});
        const auto result = Subprocess::run(command);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        std::ifstream file(folder / "out.raw", std::ios::binary);
        const std::vector<uint8_t> theirs{std::istreambuf_iterator<char>(file), {}};
        const auto ours = convert(format, rgb, width, height);
        ASSERT_EQ(theirs.size(), ours.size());

        const bool wide = format != "nv12" && format != "bgra";
        const int shift = format == "p010le" ? 6 : 0;
        int worst = 0;
        for (size_t i = 0; i < (wide ? ours.size() / 2 : ours.size()); ++i) {
            const int a = wide ? sample16(ours, i) >> shift : ours[i];
            const int b = wide ? sample16(theirs, i) >> shift : theirs[i];
            worst = std::max(worst, std::abs(a - b));
        }
        EXPECT_LE(worst, 1);
    }
}

} // namespace
