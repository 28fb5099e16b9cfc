// redpipe's speed. First the converters: frames per second turning 16-bit RGB frames
// into each output layout at 1536x810 (quarter resolution of a 6K clip) and 6144x3240
// (full), beside libswscale converting the same RGB48 frames to the same formats
// (BT.709, limited range, bilinear chroma) in the same run; the goal is at least five
// times libswscale's rate. Beside each, the worst error of both in code values of the
// format (10-bit or 8-bit) against an exact floating-point BT.709 conversion of a smooth
// frame; the goal for ours is one code value. Then the whole program: frames per second
// of redpipe streaming a 1536x810 decode into `ffmpeg -f null -`, beside the same FFmpeg
// reading the same frames from a file on tmpfs, and the clip's real-time rate.
//
// Usage: RedpipeBench [seconds per converter figure, default 1]. Build it optimised
// (scripts/run.sh's build/); the FFmpeg figures need ffmpeg in PATH.
#include "PixelFormats.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/Pipeline.h"
#include "TestSupport/TemporaryDirectory.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

using namespace redpipecore;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Frames per second of each of two conversions, measured in alternating rounds of about
// `budget` / 5 seconds; the best round of each counts, so that other work on the
// machine weighs on neither side more than on the other.
std::pair<double, double> framesPerSecond(const std::function<void()>& first, const std::function<void()>& second,
                                          double budget)
{
    const auto round = [budget](const std::function<void()>& convert) {
        int frames = 0;
        const auto start = Clock::now();
        do {
            convert();
            ++frames;
        } while (secondsSince(start) < budget / 5 || frames < 2);
        return frames / secondsSince(start);
    };
    first();
    second(); // warm caches and pages
    std::pair<double, double> best{0, 0};
    for (int i = 0; i < 5; ++i) {
        best.first = std::max(best.first, round(first));
        best.second = std::max(best.second, round(second));
    }
    return best;
}

// A smooth picture with the full range of each channel, changing with `seed`.
std::vector<uint16_t> gradient(int width, int height, int seed)
{
    std::vector<uint16_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint16_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint16_t>(static_cast<int64_t>(x) * 65535 / (width - 1));
            p[1] = static_cast<uint16_t>(static_cast<int64_t>(y) * 65535 / (height - 1));
            p[2] = static_cast<uint16_t>((static_cast<int64_t>(x + y) * 65535 / (width + height - 2) + seed * 997) % 65536);
        }
    }
    return rgb;
}

AVPixelFormat swscaleFormat(const std::string& format)
{
    if (format == "yuv420p10le") return AV_PIX_FMT_YUV420P10LE;
    if (format == "p010le") return AV_PIX_FMT_P010LE;
    if (format == "nv12") return AV_PIX_FMT_NV12;
    return AV_PIX_FMT_BGRA;
}

class Swscale {
public:
    Swscale(const std::string& format, int width, int height) : width_(width), height_(height)
    {
        context_ = sws_getContext(width, height, AV_PIX_FMT_RGB48LE, width, height, swscaleFormat(format),
                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!context_) {
            throw std::runtime_error("sws_getContext failed for " + format);
        }
        if (format != "bgra") {
            sws_setColorspaceDetails(context_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0,
                                     0, 1 << 16, 1 << 16);
        }
        const size_t luma = static_cast<size_t>(width) * height;
        if (format == "bgra") {
            planes_ = {0};
            strides_ = {width * 4};
        } else if (format == "yuv420p10le") {
            planes_ = {0, luma * 2, luma * 2 + luma / 2};
            strides_ = {width * 2, width, width};
        } else if (format == "p010le") {
            planes_ = {0, luma * 2};
            strides_ = {width * 2, width * 2};
        } else {
            planes_ = {0, luma};
            strides_ = {width, width};
        }
    }
    ~Swscale() { sws_freeContext(context_); }
    Swscale(const Swscale&) = delete;
    Swscale& operator=(const Swscale&) = delete;

    void convert(const uint16_t* rgb, uint8_t* out)
    {
        const uint8_t* source[4] = {reinterpret_cast<const uint8_t*>(rgb)};
        const int sourceStride[4] = {width_ * 6};
        uint8_t* destination[4] = {};
        int destinationStride[4] = {};
        for (size_t i = 0; i < planes_.size(); ++i) {
            destination[i] = out + planes_[i];
            destinationStride[i] = strides_[i];
        }
        sws_scale(context_, source, sourceStride, 0, height_, destination, destinationStride);
    }

private:
    SwsContext* context_ = nullptr;
    int width_, height_;
    std::vector<size_t> planes_;
    std::vector<int> strides_;
};

// Every sample of a frame in code values of its format, in storage order.
std::vector<int> codeValues(const std::string& format, const std::vector<uint8_t>& frame)
{
    std::vector<int> values;
    if (format == "yuv420p10le" || format == "p010le") {
        for (size_t i = 0; i + 1 < frame.size(); i += 2) {
            const int sample = frame[i] | frame[i + 1] << 8;
            values.push_back(format == "p010le" ? sample >> 6 : sample);
        }
    } else {
        values.assign(frame.begin(), frame.end());
    }
    return values;
}

// The exact BT.709 limited-range frame (chroma from each 2 x 2 block's mean), rounded.
std::vector<int> exactCodeValues(const std::string& format, const std::vector<uint16_t>& rgb, int width, int height)
{
    const double scale = format == "nv12" ? 4.0 : 1.0;
    const auto px = [&](int x, int y, int c) { return rgb[(static_cast<size_t>(y) * width + x) * 3 + c] / 65535.0; };
    std::vector<int> values;
    if (format == "bgra") {
        for (size_t i = 0; i < rgb.size(); i += 3) {
            for (int c : {2, 1, 0}) {
                values.push_back(static_cast<int>(std::lround(rgb[i + c] / 257.0)));
            }
            values.push_back(255);
        }
        return values;
    }
    const auto luma = [](double r, double g, double b) { return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            values.push_back(static_cast<int>(std::lround((64 + 876 * luma(px(x, y, 0), px(x, y, 1), px(x, y, 2))) / scale)));
        }
    }
    std::vector<int> cb, cr;
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            double mean[3] = {};
            for (int c = 0; c < 3; ++c) {
                mean[c] = (px(x, y, c) + px(x + 1, y, c) + px(x, y + 1, c) + px(x + 1, y + 1, c)) / 4;
            }
            const double yf = luma(mean[0], mean[1], mean[2]);
            cb.push_back(static_cast<int>(std::lround((512 + 896 * (mean[2] - yf) / 1.8556) / scale)));
            cr.push_back(static_cast<int>(std::lround((512 + 896 * (mean[0] - yf) / 1.5748) / scale)));
        }
    }
    if (format == "yuv420p10le") {
        values.insert(values.end(), cb.begin(), cb.end());
        values.insert(values.end(), cr.begin(), cr.end());
    } else {
        for (size_t i = 0; i < cb.size(); ++i) {
            values.push_back(cb[i]);
            values.push_back(cr[i]);
        }
    }
    return values;
}

int worstError(const std::vector<int>& a, const std::vector<int>& b)
{
    int worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return a.size() == b.size() ? worst : 9999;
}

void converterTable(double budget)
{
    const std::vector<std::string> formats = {"bgra", "yuv420p10le", "p010le", "nv12"};
    std::printf("Converters (frames/s; worst error in code values against exact BT.709)\n");
    std::printf("%-10s %-12s %10s %10s %8s %10s %10s\n", "size", "format", "redpipe", "swscale", "speedup", "err ours",
                "err sws");
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1536, 810}, {6144, 3240}}) {
        std::vector<std::vector<uint16_t>> frames;
        for (int seed = 0; seed < 4; ++seed) {
            frames.push_back(gradient(width, height, seed));
        }
        for (const auto& format : formats) {
            std::vector<uint8_t> out(FrameBytesForFormat(format, width, height));
            Swscale swscale(format, width, height);
            size_t next = 0;
            const auto [ours, theirs] = framesPerSecond(
                [&] { Rgb16InterleavedToFormat(format, frames[next++ % frames.size()].data(), width, height, out.data()); },
                [&] { swscale.convert(frames[next++ % frames.size()].data(), out.data()); }, budget);

            const auto exact = exactCodeValues(format, frames[0], width, height);
            Rgb16InterleavedToFormat(format, frames[0].data(), width, height, out.data());
            const int oursError = worstError(codeValues(format, out), exact);
            swscale.convert(frames[0].data(), out.data());
            const int theirError = worstError(codeValues(format, out), exact);

            std::printf("%-10s %-12s %10.1f %10.1f %7.1fx %10d %10d\n",
                        (std::to_string(width) + "x" + std::to_string(height)).c_str(), format.c_str(), ours, theirs,
                        ours / theirs, oursError, theirError);
        }
    }
}

void streamingTable()
{
    constexpr int frames = 240;
    constexpr int fileFrames = 48;
    TemporaryDirectory folder;
    const std::string clip = folder / "A001.R3D";
    std::ofstream(clip) << "R3D-STANDIN 1\nsize 6144 3240\nframes " << frames << "\nfps 23.976\n";
    // The file the FFmpeg-only figure reads lives in memory, like the pipe's bytes.
    const char* shm = "/dev/shm";
    std::printf("\nStreaming a 6144x3240 clip decoded at 1536x810 into `ffmpeg -f null -` (frames/s; real time is 23.976)\n");
    std::printf("%-12s %16s %22s\n", "format", "redpipe|ffmpeg", "ffmpeg reading a file");
    for (const std::string format : {"bgra", "yuv420p10le", "p010le", "nv12"}) {
        const auto line = Subprocess::run({REDPIPE_BINARY, "-c", format, "-f", clip});
        std::vector<std::string> consumer = {"ffmpeg", "-nostdin", "-v", "error"};
        std::istringstream words(line.out);
        for (std::string word; words >> word;) {
            consumer.push_back(word);
        }
        consumer.insert(consumer.end(), {"-f", "null", "-"});

        auto start = Clock::now();
        const auto piped = runPipeline({REDPIPE_BINARY, "--cpu", "-c", format, clip}, consumer);
        const double pipedRate = frames / secondsSince(start);
        if (piped.firstExit != 0 || piped.secondExit != 0) {
            throw std::runtime_error("redpipe | ffmpeg failed: " + piped.firstErr + piped.secondErr);
        }

        const std::string raw = std::string(shm) + "/redpipe-bench-" + std::to_string(getpid()) + ".raw";
        const auto saved = runPipeline({REDPIPE_BINARY, "--cpu", "-c", format, "--count", std::to_string(fileFrames), clip},
                                       {"dd", "of=" + raw, "bs=4M", "status=none"});
        std::vector<std::string> alone = consumer;
        std::replace(alone.begin(), alone.end(), std::string("pipe:0"), raw);
        start = Clock::now();
        const auto read = Subprocess::run(alone);
        const double aloneRate = fileFrames / secondsSince(start);
        std::remove(raw.c_str());
        if (saved.secondExit != 0 || read.exitStatus != 0) {
            throw std::runtime_error("ffmpeg on a file failed: " + read.err);
        }
        std::printf("%-12s %16.1f %22.1f\n", format.c_str(), pipedRate, aloneRate);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const double budget = argc > 1 ? std::max(std::atof(argv[1]), 0.1) : 1.0;
    try {
        converterTable(budget);
        streamingTable();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "RedpipeBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
