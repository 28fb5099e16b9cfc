// redpipe as a media pipeline runs it: the real program over the stand-in SDK, its frames
// read by a real FFmpeg, its WAV files opened by ffprobe.
#include "PixelFormats.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/ExfatMount.h"
#include "TestSupport/Pipeline.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/ReadmeExamples.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <csignal>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace redpipecore;
using namespace std::chrono_literals;

namespace {

const std::string redpipe = REDPIPE_BINARY;
const std::string libraryFolder = std::filesystem::path(REDPIPE_BINARY).parent_path().string();
const std::vector<std::string> formats = {"bgra", "yuv420p10le", "p010le", "nv12"};

struct Outcome {
    std::string out;
    std::string err;
    int exit = -1;
};

Outcome run(std::vector<std::string> args)
{
    args.insert(args.begin(), redpipe);
    const auto result = Subprocess::run(args);
    return {result.out, result.err, result.exitStatus};
}

class RedpipeTest : public testing::Test {
protected:
    // A descriptor clip (and, when given, its RMD sidecar) in the test's folder.
    std::string clip(const std::string& name, const std::string& body, const std::string& sidecar = {})
    {
        std::ofstream(folder / (name + ".R3D")) << "R3D-STANDIN 1\n" << body;
        if (!sidecar.empty()) {
            std::ofstream(folder / (name + ".RMD")) << sidecar;
        }
        return folder / (name + ".R3D");
    }

    // FFmpeg's input arguments for the clip, as redpipe prints them.
    std::vector<std::string> inputArguments(const std::string& clipPath, const std::string& format)
    {
        const Outcome printed = run({"-c", format, "-f", clipPath});
        EXPECT_EQ(printed.exit, 0) << printed.err;
        std::istringstream words(printed.out);
        std::vector<std::string> arguments;
        for (std::string word; words >> word;) {
            arguments.push_back(word);
        }
        return arguments;
    }

    // redpipe's stream piped into FFmpeg, which writes it out in `output` form.
    PipelineResult throughFFmpeg(const std::vector<std::string>& redpipeArgs, const std::string& clipPath,
                                 const std::string& format, const std::vector<std::string>& output)
    {
        std::vector<std::string> producer = {redpipe, "-c", format};
        producer.insert(producer.end(), redpipeArgs.begin(), redpipeArgs.end());
        producer.push_back(clipPath);
        std::vector<std::string> consumer = {"ffmpeg", "-nostdin", "-v", "error"};
        const auto input = inputArguments(clipPath, format);
        consumer.insert(consumer.end(), input.begin(), input.end());
        consumer.insert(consumer.end(), output.begin(), output.end());
        return runPipeline(producer, consumer);
    }

    TemporaryDirectory folder;
};

// The frame index the stand-in clips carry in their top rows: 16 cells across the width,
// most significant bit first, white for 1.
int frameIndex(const uint8_t* gray, size_t width, size_t height)
{
    const size_t band = std::max<size_t>(2, (height / 4) & ~size_t{1});
    const uint8_t* row = gray + band / 2 * width;
    int index = 0;
    for (size_t cell = 0; cell < 16; ++cell) {
        index = index << 1 | (row[(2 * cell + 1) * width / 32] > 128 ? 1 : 0);
    }
    return index;
}

bool isBlack(const uint8_t* gray, size_t size)
{
    return std::all_of(gray, gray + size, [](uint8_t v) { return v <= 1; });
}

TEST_F(RedpipeTest, FramesReachFFmpegInEveryFormatWithBlackFramesForFailures)
{
    const std::string path = clip("A001", "size 256 144\nframes 30\nfps 25\nfail-decode 4 17\n");
    const size_t w = 64, h = 36;
    for (const auto& format : formats) {
        SCOPED_TRACE(format);
        const auto md5 = throughFFmpeg({"--cpu"}, path, format, {"-f", "framemd5", "-"});
        ASSERT_EQ(md5.firstExit, 0) << md5.firstErr;
        ASSERT_EQ(md5.secondExit, 0) << md5.secondErr;
        std::vector<std::string> sums;
        std::istringstream lines(md5.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream fields(line);
            std::string stream, pts, dts, duration, size, sum;
            fields >> stream >> pts >> dts >> duration >> size >> sum;
            EXPECT_EQ(size, std::to_string(FrameBytesForFormat(format, w, h)) + ",");
            sums.push_back(sum);
        }
        ASSERT_EQ(sums.size(), 30u);
        EXPECT_EQ(sums[4], sums[17]);
        EXPECT_NE(sums[4], sums[5]);
        EXPECT_NE(md5.firstErr.find("[redpipe] frame 17 decode failed (status 4), writing black frame\n"), std::string::npos);
        EXPECT_NE(md5.firstErr.find("[redpipe] done: ok=28 fail=2 of 30 requested\n"), std::string::npos);

        const auto gray = throughFFmpeg({"--cpu"}, path, format, {"-f", "rawvideo", "-pix_fmt", "gray", "-"});
        ASSERT_EQ(gray.secondExit, 0) << gray.secondErr;
        ASSERT_EQ(gray.out.size(), 30 * w * h);
        const auto* pixels = reinterpret_cast<const uint8_t*>(gray.out.data());
        for (int i = 0; i < 30; ++i) {
            const uint8_t* frame = pixels + i * w * h;
            if (i == 4 || i == 17) {
                EXPECT_TRUE(isBlack(frame, w * h)) << i;
            } else {
                EXPECT_EQ(frameIndex(frame, w, h), i);
            }
        }
    }
}

TEST_F(RedpipeTest, ArgumentLine)
{
    const std::string big = clip("big", "size 6144 3240\nframes 10\nfps 23.976\n");
    EXPECT_EQ(run({"-f", big, "--no-look"}).out,
              "-f rawvideo -pixel_format bgra -video_size 1536x810 -framerate 23.976000"
              " -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 -i pipe:0");
    EXPECT_EQ(run({"-c", "yuv420p10le", "-f", big}).out,
              "-f rawvideo -pixel_format yuv420p10le -video_size 1536x810 -framerate 23.976000"
              " -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 -i pipe:0");
    const std::string odd = clip("odd", "size 1537 811\nframes 10\nfps 0\n");
    EXPECT_EQ(run({"-r", "1", "-f", odd}).out,
              "-f rawvideo -pixel_format bgra -video_size 1538x812 -framerate 24.000000"
              " -color_range tv -colorspace bt709 -color_primaries bt709 -color_trc bt709 -i pipe:0");

    // A clip with no pixels at the factor is a clip that does not open, on every path.
    const std::string tiny = clip("tiny", "size 8 8\nframes 3\nfps 25\n");
    for (const auto& mode : std::vector<std::vector<std::string>>{{"-f", tiny}, {"--cpu", tiny}, {tiny}}) {
        std::vector<std::string> args = {"-r", "16"};
        args.insert(args.end(), mode.begin(), mode.end());
        ScopedEnvironment environment;
        environment.set("ORVO_METAL_DEVICE", "simulated");
        const Outcome result = run(args);
        EXPECT_EQ(result.exit, 1);
        EXPECT_TRUE(result.out.empty());
        EXPECT_NE(result.err.find("[redpipe] clip '" + tiny + "' has no pixels at decode factor 16 (0x0)\n"),
                  std::string::npos) << result.err;
    }

    const Outcome missing = run({"-f", folder / "missing.R3D"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find("[redpipe] failed to load clip '" + folder / "missing.R3D" + "' (status 1)\n"),
              std::string::npos);
}

TEST_F(RedpipeTest, UsageErrorsAndHelp)
{
    const std::string usageStart = "Usage:\n  " + redpipe + " -f <clip.R3D>";
    const struct {
        std::vector<std::string> args;
        int exit;
        std::string message;
    } cases[] = {
        {{"-h", "--bogus"}, 0, ""},
        {{"--help"}, 0, ""},
        {{}, 64, "[redpipe] no clip path provided\n"},
        {{"--start"}, 64, "[redpipe] missing value for --start\n"},
        {{"-x", "a.R3D"}, 64, "[redpipe] unknown option: -x\n"},
        {{"-c", "BGRA", "a.R3D"}, 64, "[redpipe] -c must be one of: bgra | yuv420p10le | p010le | nv12 (got: BGRA)\n"},
        {{"-r", "3", "a.R3D"}, 64, "[redpipe] -r must be one of: 1 | 2 | 4 | 8 | 16 (got: 3)\n"},
    };
    for (const auto& c : cases) {
        const Outcome result = run(c.args);
        EXPECT_EQ(result.exit, c.exit) << c.message;
        EXPECT_EQ(result.err.substr(0, c.message.size()), c.message);
        EXPECT_EQ(result.err.substr(c.message.size(), usageStart.size()), usageStart);
        EXPECT_TRUE(result.out.empty());
    }
}

TEST_F(RedpipeTest, LoaderFailuresStopWithTheStartMessage)
{
    const std::string path = clip("A001", "size 64 36\nframes 3\nfps 25\n");
    const auto linkAll = [&](const std::string& into, const std::string& r3d) {
        std::filesystem::create_directories(into);
        if (!r3d.empty()) {
            std::filesystem::create_symlink(r3d, into + "/REDR3D.so");
        }
        std::filesystem::create_symlink(libraryFolder + "/REDDecoder.so", into + "/REDDecoder.so");
        std::filesystem::create_symlink(libraryFolder + "/REDMetal.so", into + "/REDMetal.so");
    };
    linkAll(folder / "missing", "");
    linkAll(folder / "symbols", REDPIPE_MISSING_ENTRY_POINTS);
    linkAll(folder / "version", REDPIPE_OTHER_VERSION);

    const struct {
        std::string libPath;
        int status;
    } cases[] = {{folder / "missing", 2}, {folder / "symbols", 3}, {folder / "version", 4}};
    for (const auto& c : cases) {
        const Outcome result = run({"--lib-path", c.libPath, "-f", path});
        EXPECT_EQ(result.exit, 70);
        EXPECT_EQ(result.err, "[redpipe] InitializeSdk('" + c.libPath + "', opts=0x8) failed with status "
                                  + std::to_string(c.status)
                                  + ". Make sure REDR3D.so / REDDecoder.so / REDMetal.so are installed alongside the "
                                    "binary.\n");
        EXPECT_TRUE(result.out.empty());
    }

    // By default the libraries come from the program's folder, wherever it is started from.
    const auto started = Subprocess::run({redpipe, "-f", path}, {}, {std::nullopt, folder.path()});
    EXPECT_EQ(started.exitStatus, 0) << started.err;
}

TEST_F(RedpipeTest, FrameRangesProgressAndExitCodes)
{
    const std::string hundred = clip("hundred", "size 32 18\nframes 100\nfps 25\n");
    const size_t frameBytes = 16 * 10 * 4; // -r 2 gives 16 x 9, rounded up to 16 x 10

    const Outcome tail = run({"--cpu", "-r", "2", "--start", "90", "--count", "50", hundred});
    EXPECT_EQ(tail.exit, 0);
    EXPECT_EQ(tail.out.size(), 10 * frameBytes);
    EXPECT_NE(tail.err.find("frames[90..100)/100\n"), std::string::npos);
    EXPECT_NE(tail.err.find("[redpipe] done: ok=10 fail=0 of 10 requested\n"), std::string::npos);
    // A first frame above 23 already prints progress.
    EXPECT_NE(tail.err.find("[redpipe] frame 91/100 (ok=1 fail=0)\n"), std::string::npos);

    const Outcome past = run({"--cpu", "-r", "2", "--start", "500", hundred});
    EXPECT_EQ(past.exit, 3);
    EXPECT_TRUE(past.out.empty());
    EXPECT_NE(past.err.find("[redpipe] done: ok=0 fail=0 of 0 requested\n"), std::string::npos);

    const Outcome all = run({"--cpu", "-r", "2", "--count", "18446744073709551615", hundred});
    EXPECT_EQ(all.out.size(), 100 * frameBytes);

    const std::string sixty = clip("sixty", "size 32 18\nframes 60\nfps 25\n");
    const Outcome progress = run({"--cpu", "-r", "2", sixty});
    EXPECT_NE(progress.err.find("[redpipe] frame 25/60 (ok=25 fail=0)\n[redpipe] frame 49/60 (ok=49 fail=0)\n[redpipe] done"),
              std::string::npos) << progress.err;
    {
        ScopedEnvironment environment;
        environment.set("ORVO_METAL_DEVICE", "simulated");
        const Outcome gpu = run({"-r", "2", sixty});
        const auto first = gpu.err.find("[redpipe] frame 25/60 (ok=25 fail=0, ");
        EXPECT_NE(first, std::string::npos) << gpu.err;
        EXPECT_NE(gpu.err.find("[redpipe] frame 49/60 (ok=49 fail=0, ", first), std::string::npos) << gpu.err;
        EXPECT_EQ(gpu.out, progress.out);
    }

    const std::string broken = clip("broken", "size 32 18\nframes 3\nfps 25\nfail-decode 0 1 2\n");
    const Outcome none = run({"--cpu", "-c", "nv12", "-r", "2", broken});
    EXPECT_EQ(none.exit, 3);
    std::vector<uint8_t> black(FrameBytesForFormat("nv12", 16, 10));
    FillBlackFrame("nv12", 16, 10, black.data());
    std::string blacks;
    for (int i = 0; i < 3; ++i) {
        blacks.append(black.begin(), black.end());
    }
    EXPECT_EQ(none.out, blacks);

    // Frame indexes beyond the low bits come back too.
    const std::string longClip = clip("long", "size 256 144\nframes 40000\nfps 25\n");
    const auto gray = throughFFmpeg({"--cpu", "--start", "33001", "--count", "2"}, longClip, "p010le",
                                    {"-f", "rawvideo", "-pix_fmt", "gray", "-"});
    ASSERT_EQ(gray.out.size(), 2u * 64 * 36);
    EXPECT_EQ(frameIndex(reinterpret_cast<const uint8_t*>(gray.out.data()), 64, 36), 33001);
    EXPECT_EQ(frameIndex(reinterpret_cast<const uint8_t*>(gray.out.data()) + 64 * 36, 64, 36), 33002);
}

TEST_F(RedpipeTest, AConsumerThatLeavesEndsTheRunCleanly)
{
    // Full-resolution bgra frames of 147,456 bytes, larger than a pipe's buffer.
    const std::string path = clip("A001", "size 256 144\nframes 40\nfps 25\n");
    for (const char* device : {"", "simulated"}) {
        SCOPED_TRACE(device);
        ScopedEnvironment environment;
        environment.set("ORVO_METAL_DEVICE", std::string(device));
        const auto result = runPipeline({redpipe, "-r", "1", path}, {"head", "-c", "294912"});
        EXPECT_EQ(result.out.size(), 294912u);
        EXPECT_EQ(result.firstExit, 0) << result.firstErr;
        const bool cpu = std::string(device).empty();
        EXPECT_NE(result.firstErr.find(cpu ? "[redpipe] stdout closed at frame " : "[redpipe] stdout closed (consumer exited?)"),
                  std::string::npos) << result.firstErr;
        EXPECT_NE(result.firstErr.find("[redpipe] done: ok="), std::string::npos);
    }

    // On the CPU path a frame decoded well makes the run a success, also when the
    // consumer left before it had taken the whole of that frame.
    const auto early = runPipeline({redpipe, "--cpu", "-r", "1", path}, {"head", "-c", "1000"});
    EXPECT_EQ(early.out.size(), 1000u);
    EXPECT_EQ(early.firstExit, 0) << early.firstErr;
    EXPECT_NE(early.firstErr.find("[redpipe] stdout closed at frame 0 "), std::string::npos) << early.firstErr;
}

// A tmpfs of this test's own, mounted for its lifetime in the private mount namespace.
struct SmallDisk {
    SmallDisk(const std::string& at, const std::string& size) : at(at)
    {
        std::filesystem::create_directory(at);
        mounted = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted) {
            ::umount2(at.c_str(), MNT_DETACH);
        }
    }
    std::string at;
    bool mounted = false;
};

TEST_F(RedpipeTest, FramesStandardOutputRefusesAreAFailureThatSaysWhy)
{
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    // Room for two full-resolution bgra frames of 147,456 bytes and a part of the third.
    const SmallDisk disk(folder / "disk", "300k");
    ASSERT_TRUE(disk.mounted) << std::strerror(errno);
    const std::string path = clip("A001", "size 256 144\nframes 24\nfps 25\n");
    const struct {
        const char* into;
        std::string redirection; // of redpipe's standard output, in bash
        int exit;
        std::string said;
        int ok; // the frames the reader got whole
    } cases[] = {
        {"a full disk", ">\"$2/frames.raw\"", 74, "[redpipe] cannot write frame 2 to standard output (No space left on device)", 2},
        {"/dev/full", ">/dev/full", 74, "[redpipe] cannot write frame 0 to standard output (No space left on device)", 0},
        {"a closed descriptor", ">&-", 74, "[redpipe] cannot write frame 0 to standard output (Bad file descriptor)", 0},
        // A reader that leaves is the planned early end: what it took was a success.
        {"a reader that leaves", "| head -c 294912 >/dev/null; exit \"${PIPESTATUS[0]}\"", 0, "[redpipe] stdout closed ", 2},
    };
    for (const char* device : {"", "simulated"}) {
        ScopedEnvironment environment;
        environment.set("ORVO_METAL_DEVICE", std::string(device));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.into) + " " + device);
            const auto result = Subprocess::run({"bash", "-c", "\"$0\" -r 1 \"$1\" " + c.redirection, redpipe, path, disk.at});
            EXPECT_EQ(result.exitStatus, c.exit) << result.err;
            EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("[redpipe] done: ok=" + std::to_string(c.ok) + " fail=0 of 24 requested"),
                      std::string::npos) << result.err;
            std::filesystem::remove(disk.at + "/frames.raw");
        }
    }
}

TEST_F(RedpipeTest, LookFromTheClipOrNone)
{
    const std::string path = clip("A001", "size 256 144\nframes 2\nfps 25\ncamera-lut\nlook exposure=0.5 iso=1600\n",
                                  "look cdl=1.2,1,0.05,1,1,0,1,1,0,1 lut=on\n");
    const Outcome look = run({"--cpu", path});
    EXPECT_NE(look.err.find("[redpipe] look[cpu]: rmd=yes  color=IPP2  pipeline=PrimaryDev (log out)  gamma=Log3G10  "
                            "space=REDWideGamutRGB  tonemap=Medium  cdl=on  3dlut=on  kelvin=5600  exposure=+0.50  "
                            "iso=1600\n"),
              std::string::npos) << look.err;
    const Outcome raw = run({"--cpu", "--no-look", path});
    EXPECT_NE(raw.err.find("[redpipe] look[cpu]: DISABLED (--no-look) \u2014 decoding raw camera negative; RMD WILL be ignored\n"),
              std::string::npos) << raw.err;
    EXPECT_NE(look.out, raw.out);

    const std::string plain = clip("B001", "size 256 144\nframes 2\nfps 25\ncamera-lut\n");
    EXPECT_NE(run({"--cpu", "--no-look", plain}).err.find("RMD would be ignored"), std::string::npos);
    EXPECT_NE(run({"--cpu", plain}).err.find("rmd=no (clip defaults)  "), std::string::npos);
    EXPECT_NE(run({"--cpu", plain}).err.find("cdl=off  3dlut=available (off)"), std::string::npos);
}

TEST_F(RedpipeTest, GpuPathMatchesTheCpuPathByteForByte)
{
    const std::string path = clip("A001", "size 256 144\nframes 30\nfps 25\ncamera-lut\nlook exposure=0.5\nfail-decode 3\n",
                                  "look cdl=1.2,1,0.05,1,1.1,0,0.9,1,0,1 lut=on\n");
    for (const auto& format : formats) {
        for (const std::vector<std::string>& look : {std::vector<std::string>{}, {"--no-look"}}) {
            std::vector<std::string> args = {"-c", format};
            args.insert(args.end(), look.begin(), look.end());
            args.push_back(path);
            std::vector<std::string> cpuArgs = args;
            cpuArgs.insert(cpuArgs.begin(), "--cpu");
            const Outcome cpu = run(cpuArgs);
            ASSERT_EQ(cpu.exit, 0);
            for (const char* device : {"simulated", "simulated-discrete"}) {
                SCOPED_TRACE(format + " " + device + (look.empty() ? "" : " --no-look"));
                ScopedEnvironment environment;
                environment.set("ORVO_METAL_DEVICE", std::string(device));
                const Outcome gpu = run(args);
                EXPECT_EQ(gpu.exit, 0);
                EXPECT_NE(gpu.err.find("[redpipe] using path=metal device='"), std::string::npos) << gpu.err;
                EXPECT_NE(gpu.err.find("[redpipe] frame 3: CPU decompress failed (status 4), writing black frame\n"),
                          std::string::npos);
                EXPECT_TRUE(gpu.out == cpu.out);
            }
        }
    }
}

TEST_F(RedpipeTest, GpuFallsBackBeforeWritingAnything)
{
    const std::string path = clip("A001", "size 256 144\nframes 5\nfps 25\n");
    const std::string unsupported = clip("B001", "size 256 144\nframes 5\nfps 25\ngpu unsupported\n");
    const Outcome reference = run({"--cpu", "-c", "p010le", path});
    ASSERT_EQ(reference.exit, 0);

    const struct {
        const char* device;
        const char* faults;
        std::string clipPath;
        std::string message;
    } cases[] = {
        {"simulated", "", unsupported,
         "[redpipe] Metal: GpuDecoder::DecodeSupportedForClip() = 6 (probably RED ONE / unsupported camera)\n"},
        {"simulated", "decoder-open", path, "[redpipe] Metal: GpuDecoder::Open() failed (status 8)\n"},
        {"simulated-discrete", "debayer-size-short", path,
         "[redpipe] Metal: DebayerMetalJob::ResultFrameSize() returned 6912, less than a 64x36 RGB16 picture (13824 bytes)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ScopedEnvironment environment;
        environment.set("ORVO_METAL_DEVICE", std::string(c.device)).set("R3DSDK_STANDIN_FAULTS", std::string(c.faults));
        const Outcome automatic = run({"-c", "p010le", c.clipPath});
        EXPECT_EQ(automatic.exit, 0);
        EXPECT_NE(automatic.err.find(c.message), std::string::npos) << automatic.err;
        EXPECT_NE(automatic.err.find("[redpipe] using path=cpu\n"), std::string::npos);
        EXPECT_TRUE(automatic.out == reference.out);

        const Outcome forced = run({"--gpu", "-c", "p010le", c.clipPath});
        EXPECT_EQ(forced.exit, 75);
        EXPECT_NE(forced.err.find("refusing to silently fall back"), std::string::npos) << forced.err;
        EXPECT_TRUE(forced.out.empty());
    }
}

TEST_F(RedpipeTest, GpuPerFrameFailuresKeepTheStreamLength)
{
    const std::string path = clip("A001", "size 256 144\nframes 6\nfps 25\nfail-queue 1\nfail-debayer 2\n");
    ScopedEnvironment environment;
    environment.set("ORVO_METAL_DEVICE", "simulated").set("R3DSDK_STANDIN_FAULTS", "debayer-size-zero");
    const Outcome result = run({"-c", "nv12", path});
    EXPECT_EQ(result.exit, 0);
    const size_t frameBytes = FrameBytesForFormat("nv12", 64, 36);
    ASSERT_EQ(result.out.size(), 6 * frameBytes);
    EXPECT_NE(result.err.find("[redpipe] Metal: DebayerMetalJob::ResultFrameSize() returned 0 \u2014 using computed RGB16 "
                              "size 13824 (=64*36*6) as fallback\n"),
              std::string::npos);
    EXPECT_NE(result.err.find("[redpipe] frame 1: DecodeForGpuSdk enq failed (status 8), writing black frame\n"),
              std::string::npos);
    EXPECT_NE(result.err.find("[redpipe] frame 2: REDMetal.process() failed (status=4 err=2), writing black frame\n"),
              std::string::npos);
    EXPECT_NE(result.err.find("[redpipe] done: ok=4 fail=2 of 6 requested in "), std::string::npos);
    std::vector<uint8_t> black(frameBytes);
    FillBlackFrame("nv12", 64, 36, black.data());
    EXPECT_EQ(result.out.substr(frameBytes, frameBytes), std::string(black.begin(), black.end()));
    EXPECT_EQ(result.out.substr(2 * frameBytes, frameBytes), std::string(black.begin(), black.end()));
}

TEST_F(RedpipeTest, AShortFillNeverStreamsUnwrittenMemory)
{
    // Frame 0 fills only its top half, into buffers never written before. The sanitizer
    // build fills fresh allocations with 0xbe; what was never written must come out black.
    const std::string path = clip("A001", "size 256 144\nframes 2\nfps 25\nshort-fill 0\n");
    ScopedEnvironment environment;
    environment.set("ASAN_OPTIONS", "malloc_fill_byte=190:max_malloc_fill_size=1073741824");
    const size_t w = 256, h = 144;

    const Outcome bgra = run({"--cpu", "-r", "1", path});
    ASSERT_EQ(bgra.out.size(), 2 * w * h * 4);
    std::vector<uint8_t> blackBgra(w * h * 4);
    FillBlackFrame("bgra", w, h, blackBgra.data());
    const size_t halfBgra = w * (h / 2) * 4;
    EXPECT_EQ(bgra.out.substr(halfBgra, halfBgra), std::string(blackBgra.begin() + halfBgra, blackBgra.end()));

    // Through RGB16 the unwritten half is black on both paths.
    std::vector<uint8_t> black(FrameBytesForFormat("yuv420p10le", w, h));
    FillBlackFrame("yuv420p10le", w, h, black.data());
    const Outcome cpu = run({"--cpu", "-r", "1", "-c", "yuv420p10le", path});
    ASSERT_EQ(cpu.out.size(), 2 * black.size());
    const size_t lumaHalf = w * (h / 2) * 2;
    EXPECT_EQ(cpu.out.substr(lumaHalf, lumaHalf), std::string(black.begin() + lumaHalf, black.begin() + 2 * lumaHalf));
    environment.set("ORVO_METAL_DEVICE", "simulated-discrete");
    const Outcome gpu = run({"-r", "1", "-c", "yuv420p10le", path});
    EXPECT_TRUE(gpu.out == cpu.out);
}

TEST_F(RedpipeTest, AShortFillOnALaterFrameLeavesBlackNotTheFrameBefore)
{
    // Frame 1 fills only its top half, into buffers that frame 0 filled whole.
    const std::string path = clip("A001", "size 256 144\nframes 3\nfps 25\nshort-fill 1\n");
    const size_t w = 64, h = 36;
    for (const char* device : {"", "simulated", "simulated-discrete"}) {
        ScopedEnvironment environment;
        environment.set("ORVO_METAL_DEVICE", std::string(device));
        for (const auto& format : formats) {
            SCOPED_TRACE(format + " " + device);
            const auto gray = throughFFmpeg({}, path, format, {"-f", "rawvideo", "-pix_fmt", "gray", "-"});
            ASSERT_EQ(gray.firstExit, 0) << gray.firstErr;
            ASSERT_EQ(gray.out.size(), 3 * w * h);
            const auto* pixels = reinterpret_cast<const uint8_t*>(gray.out.data());
            for (int i = 0; i < 3; ++i) {
                const uint8_t* frame = pixels + i * w * h;
                EXPECT_EQ(frameIndex(frame, w, h), i);
                EXPECT_EQ(isBlack(frame + w * (h / 2), w * (h / 2)), i == 1) << i;
            }
        }
    }
}

TEST_F(RedpipeTest, PictureSizesThatCannotBeHadStopBeforeAnyBufferIsTouched)
{
    const std::string path = clip("huge", "size 2147483647 2147483647\nframes 2\nfps 25\n");
    ScopedEnvironment environment;
    // An allocation that cannot be met gives nothing, in the sanitizer build as in the C library.
    environment.set("ASAN_OPTIONS", "allocator_may_return_null=1");
    const struct {
        const char* factor;
        std::string message;
    } cases[] = {
        // 2147483648 x 2147483648: every frame size wraps in 64 bits.
        {"1", "[redpipe] failed to allocate frame buffers for a 2147483648x2147483648 picture (its size overflows)\n"},
        // 134217728 x 134217728: the sizes fit, the memory is not there.
        {"16", "[redpipe] failed to allocate "},
    };
    for (const char* device : {"", "simulated", "simulated-discrete"}) {
        environment.set("ORVO_METAL_DEVICE", std::string(device));
        for (const auto& c : cases) {
            for (const auto& format : formats) {
                SCOPED_TRACE(format + " -r " + c.factor + " " + device);
                const Outcome result = run({"-r", c.factor, "-c", format, path});
                EXPECT_EQ(result.exit, 2) << result.err;
                EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
                EXPECT_TRUE(result.out.empty());
            }
        }
    }
}

// The p99 of the differences between two pictures of 8-bit samples.
int percentile99(const std::string& a, const std::string& b)
{
    std::vector<int> differences;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        differences.push_back(std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
    }
    std::sort(differences.begin(), differences.end());
    return differences.empty() ? 0 : differences[differences.size() * 99 / 100];
}

TEST_F(RedpipeTest, FFmpegReadsTheColoursAsTheyWereMeant)
{
    // 75% colour bars, each 8 pixels wide, so no 2 x 2 block straddles two bars.
    const size_t w = 64, h = 36;
    const int bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0}, {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    std::vector<uint16_t> rgb(w * h * 3);
    std::string expected;
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                rgb[(y * w + x) * 3 + c] = static_cast<uint16_t>(bars[x / 8][c] * 49151);
                expected += static_cast<char>(bars[x / 8][c] * 191);
            }
        }
    }
    // A clip of the same size gives the argument line; the frame is the converter's.
    const std::string path = clip("A001", "size 256 144\nframes 1\nfps 25\n");
    for (const auto& format : formats) {
        SCOPED_TRACE(format);
        std::vector<uint8_t> frame(FrameBytesForFormat(format, w, h));
        Rgb16InterleavedToFormat(format, rgb.data(), w, h, frame.data());
        std::vector<std::string> command = {"ffmpeg", "-nostdin", "-v", "error"};
        const auto input = inputArguments(path, format);
        command.insert(command.end(), input.begin(), input.end());
        command.insert(command.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        const auto decoded = Subprocess::run(command, std::string(frame.begin(), frame.end()));
        ASSERT_EQ(decoded.exitStatus, 0) << decoded.err;
        ASSERT_EQ(decoded.out.size(), expected.size());
        // nv12 keeps the top 8 bits of each 10-bit sample, truncated: one level more.
        EXPECT_LE(percentile99(decoded.out, expected), FormatIsNv12(format) ? 5 : 4);
    }
}

TEST_F(RedpipeTest, WithoutAGpuDeviceTheRunSaysSoOnlyWhenAsked)
{
    const std::string path = clip("A001", "size 256 144\nframes 2\nfps 25\n");
    const std::string noDevice = "[redpipe] no GPU device on this computer; decoding on the CPU\n";
    ScopedEnvironment environment;
    environment.set("ORVO_METAL_DEVICE", std::nullopt).set("ORVO_LOG_DEBUG", std::nullopt);
    const Outcome quiet = run({"-c", "nv12", path});
    EXPECT_EQ(quiet.exit, 0);
    EXPECT_EQ(quiet.err.find("GPU"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("Metal"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("[redpipe] using path=cpu\n"), std::string::npos);

    environment.set("ORVO_LOG_DEBUG", "1");
    const Outcome debug = run({"-c", "nv12", path});
    EXPECT_EQ(debug.out, quiet.out);
    const auto said = debug.err.find(noDevice);
    EXPECT_NE(said, std::string::npos) << debug.err;
    EXPECT_EQ(debug.err.find(noDevice, said + 1), std::string::npos) << debug.err;

    const Outcome forced = run({"--gpu", path});
    EXPECT_EQ(forced.exit, 75);
    EXPECT_NE(forced.err.find("[redpipe] Metal not usable (no GPU device on this computer) \u2014 but --gpu was forced"),
              std::string::npos) << forced.err;
}

TEST_F(RedpipeTest, HelpNamesWhatThisComputerHas)
{
    const std::string help = run({"-h"}).err;
    for (const char* word : {"videotoolbox", "Apple", "macOS", "mac only"}) {
        EXPECT_EQ(help.find(word), std::string::npos) << word;
    }
    // Every encoder the help advises is one this FFmpeg has.
    const std::string encoders = Subprocess::run({"ffmpeg", "-hide_banner", "-encoders"}).out;
    std::istringstream words(help);
    int advised = 0;
    for (std::string word; words >> word;) {
        if (word.find("hevc_") == 0 || word.find("libx26") == 0) {
            word.erase(std::find_if(word.begin(), word.end(), [](char c) { return c == ';' || c == ','; }), word.end());
            EXPECT_NE(encoders.find(" " + word + " "), std::string::npos) << word;
            ++advised;
        }
    }
    EXPECT_GT(advised, 0);
}

struct Probe {
    std::string codec, sampleRate, channels, duration, bits;
};

Probe probe(const std::string& path)
{
    const auto result = Subprocess::run({"ffprobe", "-v", "error", "-show_entries",
                                         "stream=codec_name,sample_rate,channels,duration,bits_per_sample", "-of",
                                         "default=noprint_wrappers=1", path});
    Probe p;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        (key == "codec_name" ? p.codec : key == "sample_rate" ? p.sampleRate : key == "channels" ? p.channels
         : key == "duration" ? p.duration : p.bits) = value;
    }
    return p;
}

std::string fileContents(const std::string& path)
{
    std::string text;
    Files::readAll(path, text);
    return text;
}

TEST_F(RedpipeTest, AudioBecomesAWavFFmpegReads)
{
    const std::string path = clip("A001", "size 64 36\nframes 3\nfps 25\naudio channels=2 samples=48000 block=4800 rate=48000\n");
    const std::string wav = folder / "out.wav";
    const Outcome result = run({"--extract-audio", wav, path});
    EXPECT_EQ(result.exit, 0) << result.err;
    EXPECT_NE(result.err.find("[redpipe] audio: 2 ch @ 48000 Hz, 48000 samples/ch, 10 blocks (max 38400 B)\n"),
              std::string::npos);
    EXPECT_NE(result.err.find("[redpipe] wrote 288000 audio bytes (96000 sample words) -> " + wav + "\n"),
              std::string::npos);
    const Probe p = probe(wav);
    EXPECT_EQ(p.codec, "pcm_s24le");
    EXPECT_EQ(p.sampleRate, "48000");
    EXPECT_EQ(p.channels, "2");
    EXPECT_EQ(p.bits, "24");
    EXPECT_EQ(p.duration, "1.000000");

    // The samples as FFmpeg decodes them: the stand-in's words carry the instant and the channel.
    const auto samples = Subprocess::run({"ffmpeg", "-nostdin", "-v", "error", "-i", wav, "-f", "s32le", "-"});
    ASSERT_EQ(samples.out.size(), 96000u * 4);
    for (size_t n : {0u, 1u, 4799u, 4800u, 47999u}) {
        for (size_t c = 0; c < 2; ++c) {
            uint32_t value = 0;
            std::memcpy(&value, samples.out.data() + (2 * n + c) * 4, 4);
            EXPECT_EQ(value >> 8, ((n & 0xFFFF) << 8) | c) << n << " " << c;
        }
    }

    // No samplerate item: 48000 is assumed.
    const std::string unrated = clip("B001", "size 64 36\nframes 3\nfps 25\naudio channels=1 samples=4800 block=4800\n");
    EXPECT_EQ(run({"--extract-audio", folder / "b.wav", unrated}).exit, 0);
    EXPECT_EQ(probe(folder / "b.wav").sampleRate, "48000");
}

TEST_F(RedpipeTest, AWavTellsWhatWasReallyWritten)
{
    const struct {
        const char* name;
        std::string audio;
        int exit;
        uint64_t dataBytes;
        const char* duration;
    } cases[] = {
        // A failing block stops the decode part-way: the file holds the blocks before it.
        {"stopped", "audio channels=2 samples=48000 block=4800 rate=48000\nfail-audio-block 3\n", 1, 3 * 4800 * 6, "0.300000"},
        {"badsize", "audio channels=2 samples=48000 block=4800 rate=48000\nbad-audio-block 5\n", 1, 5 * 4800 * 6, "0.500000"},
        {"first", "audio channels=2 samples=48000 block=4800 rate=48000\nfail-audio-block 0\n", 1, 0, nullptr},
        // Blocks that hold fewer samples than the clip promised.
        {"short", "audio channels=2 samples=48000 block=4800 rate=48000 delivered=24000\n", 0, 24000 * 6, "0.500000"},
        // An odd data length gets its pad byte.
        {"odd", "audio channels=1 samples=4801 block=4800 rate=48000\n", 0, 4801 * 3, "0.100021"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = clip(c.name, "size 64 36\nframes 3\nfps 25\n" + c.audio);
        const std::string wav = folder / (std::string(c.name) + ".wav");
        const Outcome result = run({"--extract-audio", wav, path});
        EXPECT_EQ(result.exit, c.exit) << result.err;
        const std::string bytes = fileContents(wav);
        const uint64_t padded = c.dataBytes + c.dataBytes % 2;
        ASSERT_EQ(bytes.size(), 44 + padded);
        uint32_t riff = 0, data = 0;
        std::memcpy(&riff, bytes.data() + 4, 4);
        std::memcpy(&data, bytes.data() + 40, 4);
        EXPECT_EQ(data, c.dataBytes);
        EXPECT_EQ(riff, 36 + padded);
        if (c.duration) {
            EXPECT_EQ(probe(wav).duration, c.duration);
        }
    }
}

TEST_F(RedpipeTest, AudioRefusals)
{
    const std::string silent = clip("silent", "size 64 36\nframes 3\nfps 25\n");
    const Outcome none = run({"--extract-audio", folder / "none.wav", silent});
    EXPECT_EQ(none.exit, 4);
    EXPECT_NE(none.err.find("[redpipe] clip has no audio (blocks=0 channels=0)\n"), std::string::npos);
    const std::string noChannels = clip("nochannels", "size 64 36\nframes 3\nfps 25\naudio channels=0 samples=4800 block=480\n");
    const Outcome zero = run({"--extract-audio", folder / "none.wav", noChannels});
    EXPECT_EQ(zero.exit, 4);
    EXPECT_NE(zero.err.find("[redpipe] clip has no audio (blocks=10 channels=0)\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "none.wav"));

    // The file is written beside its place and moved there when complete; nothing is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
    }
}

// The unfinished file the export writes beside its output, if any.
std::string partialFileIn(const std::string& folder)
{
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".partial-") != std::string::npos) {
            return entry.path();
        }
    }
    return {};
}

// redpipe run as the ordinary user "nobody": tests run as root, whom no permission stops.
Outcome runAsUser(const passwd& user, std::vector<std::string> args)
{
    args.insert(args.begin(), {"setpriv", "--reuid=" + std::to_string(user.pw_uid),
                               "--regid=" + std::to_string(user.pw_gid), "--clear-groups", redpipe});
    const auto result = Subprocess::run(args);
    return {result.out, result.err, result.exitStatus};
}

TEST_F(RedpipeTest, AnAudioOutputThatCannotBeOpenedSaysWhy)
{
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        GTEST_SKIP() << "no user nobody to run as";
    }
    const std::string sound = clip("sound", "size 64 36\nframes 3\nfps 25\naudio channels=2 samples=480 block=48\n");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    std::filesystem::create_symlink("loop.wav", folder / "loop.wav");
    const struct {
        std::string output;
        bool asUser; // who may write this folder: only root
        std::string reason;
    } cases[] = {
        {folder / "nowhere/out.wav", false, "No such file or directory"},
        {folder.path(), false, "Is a directory"},
        {folder / "loop.wav", false, "Too many levels of symbolic links"},
        {folder / std::string(256, 'n'), false, "File name too long"},
        {folder / "out.wav", true, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const Outcome result = c.asUser ? runAsUser(*nobody, {"--extract-audio", c.output, sound})
                                        : run({"--extract-audio", c.output, sound});
        EXPECT_EQ(result.exit, 1);
        EXPECT_NE(result.err.find("[redpipe] failed to open audio output '" + c.output + "' for writing (" + c.reason + ")\n"),
                  std::string::npos) << result.err;
    }
}

TEST_F(RedpipeTest, AFailedExportKeepsTheWavThatWasThere)
{
    const std::string earlier = "RIFF of an earlier take";
    for (const int block : {0, 5}) {
        const std::string path = clip("fails" + std::to_string(block), "size 64 36\nframes 3\nfps 25\naudio channels=2 "
                                      "samples=48000 block=4800 rate=48000\nfail-audio-block " + std::to_string(block) + "\n");
        // The WAV alone, or one of its two names (a hard link), which is written in place.
        for (const bool twoNames : {false, true}) {
            SCOPED_TRACE("block " + std::to_string(block) + (twoNames ? ", two names" : ""));
            const std::string wav = folder / ("keep" + std::to_string(block) + (twoNames ? "-linked" : "") + ".wav");
            ASSERT_TRUE(Files::atomicReplace(wav, earlier));
            if (twoNames) {
                std::filesystem::create_hard_link(wav, wav + ".other");
            }
            const Outcome result = run({"--extract-audio", wav, path});
            EXPECT_EQ(result.exit, 1);
            EXPECT_NE(result.err.find("[redpipe] audio stopped after " + std::to_string(block * 4800 * 6) + " bytes; '" + wav
                                      + "' keeps the file that was there\n"),
                      std::string::npos) << result.err;
            std::vector<std::string> names = {wav};
            if (twoNames) {
                names.push_back(wav + ".other");
            }
            for (const auto& name : names) {
                const std::string left = fileContents(name);
                EXPECT_TRUE(left == earlier) << name << ": the earlier take became " << left.size() << " bytes";
            }
            EXPECT_EQ(partialFileIn(folder.path()), "");
        }
    }
}

TEST_F(RedpipeTest, AReplacedWavKeepsWhatTheUserSetOnIt)
{
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        GTEST_SKIP() << "no user nobody to run as";
    }
    const std::string sound = clip("sound", "size 64 36\nframes 3\nfps 25\naudio channels=2 samples=48000 block=4800 rate=48000\n");
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    // Folders of the user's (one whose default ACL gives its new files an ACL), one of
    // root's that the user may not write, and a temporary folder for all.
    const std::string mine = folder / "mine", inherits = folder / "inherits", roots = folder / "roots",
                      scratch = folder / "tmp";
    for (const auto& made : {mine, inherits, roots, scratch}) {
        std::filesystem::create_directory(made);
    }
    ASSERT_EQ(::chown(mine.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chown(inherits.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(scratch.c_str(), 01777), 0);
    ScopedEnvironment environment;
    environment.set("TMPDIR", scratch);
    const std::string earlier = "RIFF of an earlier take";
    const struct {
        const char* what;
        std::string wav; // with these permission bits
        mode_t mode;
        bool asUser; // else as root
        std::string otherName; // a second name of the WAV (a hard link)
        bool replaced; // else refused, the earlier take kept
        bool shared = false; // an ACL gives one more user read access, and no more
        bool rootsFile = false; // else the user's
    } cases[] = {
        {"a private WAV", mine + "/private.wav", 0600, true, "", true},
        {"a read-only WAV", mine + "/read-only.wav", 0444, true, "", false},
        {"a writable WAV in a folder the user may not write", roots + "/writable.wav", 0664, true, "", true},
        {"a name of 250 bytes", mine + "/" + std::string(246, 'n') + ".wav", 0640, true, "", true},
        {"a WAV of two names", mine + "/linked.wav", 0644, true, mine + "/other-name.wav", true},
        {"the user's WAV, exported by root", roots + "/users.wav", 0640, false, "", true},
        // The group bits show the ACL's mask; without the ACL, they would give the group read access.
        {"a WAV shared by an ACL", mine + "/shared.wav", 0640, true, "", true, true},
        // The group bits would become the mask of the ACL the new file inherits, and give
        // the user it names read access.
        {"a WAV without an ACL in a folder whose default ACL names a user", inherits + "/plain.wav", 0640, true, "", true},
        // Only its owner may put another file in its place there.
        {"root's writable WAV in a sticky folder", scratch + "/roots.wav", 0666, true, "", true, false, true},
    };
    // The ACL as the kernel stores it: a version, then (tag, permissions, id) entries for
    // the owner, user 1, the group, the mask and everyone else.
    std::string acl = {2, 0, 0, 0};
    for (const auto& [tag, permissions, id] : std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>{
             {0x01, 6, ~0u}, {0x02, 4, 1}, {0x04, 0, ~0u}, {0x10, 4, ~0u}, {0x20, 0, ~0u}}) {
        acl.append(reinterpret_cast<const char*>(&tag), 2).append(reinterpret_cast<const char*>(&permissions), 2);
        acl.append(reinterpret_cast<const char*>(&id), 4);
    }
    ASSERT_EQ(::setxattr(inherits.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0), 0)
        << std::strerror(errno);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(c.wav) << earlier;
        ASSERT_EQ(::chmod(c.wav.c_str(), c.mode), 0);
        const uid_t owner = c.rootsFile ? 0 : nobody->pw_uid;
        const gid_t group = c.rootsFile ? 0 : nobody->pw_gid;
        ASSERT_EQ(::chown(c.wav.c_str(), owner, group), 0);
        if (!c.otherName.empty()) {
            std::filesystem::create_hard_link(c.wav, c.otherName);
        }
        if (c.shared) {
            ASSERT_EQ(::setxattr(c.wav.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
                << std::strerror(errno);
        } else {
            // What the folder's default ACL gave it, taken off as `setfacl -b` does.
            ::removexattr(c.wav.c_str(), "system.posix_acl_access");
        }
        const std::vector<std::string> args = {"--extract-audio", c.wav, sound};
        const Outcome result = c.asUser ? runAsUser(*nobody, args) : run(args);
        if (c.replaced) {
            EXPECT_EQ(result.exit, 0) << result.err;
            EXPECT_EQ(probe(c.wav).duration, "1.000000");
        } else {
            EXPECT_EQ(result.exit, 1);
            EXPECT_NE(result.err.find("' for writing (Permission denied)\n"), std::string::npos) << result.err;
            const std::string left = fileContents(c.wav);
            EXPECT_TRUE(left == earlier) << "the earlier take became " << left.size() << " bytes";
        }
        struct stat after {};
        ASSERT_EQ(::stat(c.wav.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(after.st_uid, owner);
        EXPECT_EQ(after.st_gid, group);
        std::string kept(acl.size(), '\0');
        const ssize_t aclSize = ::getxattr(c.wav.c_str(), "system.posix_acl_access", kept.data(), kept.size());
        EXPECT_EQ(aclSize, c.shared ? static_cast<ssize_t>(acl.size()) : -1);
        if (c.shared) {
            EXPECT_EQ(kept, acl);
        }
        if (!c.otherName.empty()) {
            struct stat other {};
            ASSERT_EQ(::stat(c.otherName.c_str(), &other), 0);
            EXPECT_EQ(other.st_ino, after.st_ino);
            EXPECT_EQ(after.st_nlink, 2u);
        }
        for (const auto& used : {mine, inherits, roots, scratch}) {
            EXPECT_EQ(partialFileIn(used), "");
        }
    }
}

TEST_F(RedpipeTest, AudioGoesWhereTheOutputPathPoints)
{
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    // A /dev of this test's own: were the link replaced, only this copy would be.
    ASSERT_EQ(::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    struct Unmount {
        ~Unmount() { ::umount2("/dev", MNT_DETACH); }
    } unmount;
    ASSERT_EQ(::symlink("/proc/self/fd/1", "/dev/stdout"), 0);
    const std::string path = clip("A001", "size 64 36\nframes 3\nfps 25\naudio channels=2 samples=48000 block=4800 rate=48000\n");

    // Standard output redirected to a file, and the audio sent to /dev/stdout.
    const std::string captured = folder / "captured.wav";
    const auto redirected = Subprocess::run(
        {"sh", "-c", "exec \"$0\" --extract-audio /dev/stdout \"$1\" >\"$2\"", redpipe, path, captured});
    EXPECT_EQ(redirected.exitStatus, 0) << redirected.err;
    struct stat link {};
    ASSERT_EQ(::lstat("/dev/stdout", &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(probe(captured).duration, "1.000000");

    // A link to a file elsewhere: the file gets the audio, the link stays a link.
    const std::string target = folder / "target.wav";
    const std::string linked = folder / "linked.wav";
    std::ofstream(target) << "an older take";
    std::filesystem::create_symlink(target, linked);
    const Outcome throughLink = run({"--extract-audio", linked, path});
    EXPECT_EQ(throughLink.exit, 0) << throughLink.err;
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
    EXPECT_EQ(fileContents(target).size(), 44u + 288000u);
    EXPECT_EQ(probe(target).duration, "1.000000");
}

TEST_F(RedpipeTest, AnExportWithoutProcIsWrittenAsWell)
{
    if (const auto reason = enterPrivateMountNamespace()) {
        GTEST_SKIP() << *reason;
    }
    const std::string path = clip("A001", "size 64 36\nframes 3\nfps 25\naudio channels=2 samples=48000 block=4800 rate=48000\n");
    const std::string fresh = folder / "fresh.wav";
    const std::string older = folder / "older.wav";
    std::ofstream(older) << "an older take";
    // No /proc, as in a bare mount namespace: the library folder is named. A sanitizer
    // build reads its options from /proc/self/environ, so that file alone is there, and
    // turns off the leak check, which needs the rest of /proc.
    ASSERT_EQ(::mount("tmpfs", "/proc", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    std::filesystem::create_directory("/proc/self");
    std::ofstream("/proc/self/environ") << std::string("ASAN_OPTIONS=detect_leaks=0", sizeof "ASAN_OPTIONS=detect_leaks=0");
    const Outcome made = run({"--lib-path", libraryFolder, "--extract-audio", fresh, path});
    const Outcome replaced = run({"--lib-path", libraryFolder, "--extract-audio", older, path});
    ::umount2("/proc", MNT_DETACH);
    for (const auto& [outcome, wav] : {std::pair {made, fresh}, std::pair {replaced, older}}) {
        EXPECT_EQ(outcome.exit, 0) << outcome.err;
        EXPECT_EQ(probe(wav).duration, "1.000000");
    }
    EXPECT_EQ(partialFileIn(folder.path()), "");
}

TEST_F(RedpipeTest, AudioIntoAPipeIsASuccess)
{
    const std::string path =
        clip("A001", "size 64 36\nframes 3\nfps 25\naudio channels=2 samples=480000 block=4800 rate=48000\n");
    // /proc/self/fd/1 is the pipe; a path under /proc can never be renamed over.
    const auto piped = runPipeline({redpipe, "--extract-audio", "/proc/self/fd/1", path},
                                   {"ffmpeg", "-nostdin", "-v", "error", "-f", "wav", "-i", "pipe:0", "-f", "s32le", "-"});
    EXPECT_EQ(piped.firstExit, 0) << piped.firstErr;
    EXPECT_EQ(piped.secondExit, 0) << piped.secondErr;
    EXPECT_NE(piped.firstErr.find("[redpipe] wrote 2880000 audio bytes (960000 sample words) -> /proc/self/fd/1\n"),
              std::string::npos) << piped.firstErr;
    ASSERT_EQ(piped.out.size(), 960000u * 4);
    for (size_t n : {0u, 4800u, 479999u}) {
        uint32_t value = 0;
        std::memcpy(&value, piped.out.data() + (2 * n + 1) * 4, 4);
        EXPECT_EQ(value >> 8, ((n & 0xFFFF) << 8) | 1) << n;
    }
}

TEST_F(RedpipeTest, ChannelCountsAWavCannotHoldAreRefused)
{
    const struct {
        int channels;
        int exit;
    } cases[] = {{21845, 0}, {21846, 1}, {65536, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        const std::string name = "ch" + std::to_string(c.channels);
        const std::string path = clip(name, "size 64 36\nframes 3\nfps 25\naudio channels=" + std::to_string(c.channels)
                                                + " samples=4 block=4 rate=48000\n");
        const std::string wav = folder / (name + ".wav");
        const Outcome result = run({"--extract-audio", wav, path});
        EXPECT_EQ(result.exit, c.exit) << result.err;
        if (c.exit == 0) {
            const std::string bytes = fileContents(wav);
            ASSERT_EQ(bytes.size(), 44u + 4 * 3 * c.channels);
            uint16_t channels = 0, blockAlign = 0;
            std::memcpy(&channels, bytes.data() + 22, 2);
            std::memcpy(&blockAlign, bytes.data() + 32, 2);
            EXPECT_EQ(channels, c.channels);
            EXPECT_EQ(blockAlign, 3 * c.channels);
        } else {
            EXPECT_NE(result.err.find("[redpipe] " + std::to_string(c.channels)
                                      + " audio channels do not fit a 24-bit WAV header (at most 21845)\n"),
                      std::string::npos) << result.err;
            EXPECT_FALSE(std::filesystem::exists(wav));
        }
    }
}

TEST_F(RedpipeTest, AClipThatIsNoRegularFileIsRefusedAtOnceInEveryMode)
{
    const std::string wav = folder / "out.wav";
    const std::vector<std::vector<std::string>> modes = {{"-f"}, {"--extract-audio", wav}, {"--cpu"}, {}};
    for (const auto& c : makeSpecialFiles(folder.path(), "A001")) {
        for (const auto& mode : modes) {
            std::vector<std::string> argv = {redpipe};
            argv.insert(argv.end(), mode.begin(), mode.end());
            argv.push_back(c.path);
            SCOPED_TRACE(testing::PrintToString(argv));
            const auto result = runWithin(argv, 30s);
            ASSERT_TRUE(result) << "still at " << c.kind;
            EXPECT_EQ(result->exitStatus, 1);
            EXPECT_EQ(result->err, "[redpipe] failed to load clip '" + c.path + "' (" + c.kind + ", not a regular file)\n");
            EXPECT_TRUE(result->out.empty());
            EXPECT_FALSE(std::filesystem::exists(wav));
        }
    }
}

// The size of the largest regular file in the folder that the process holds open: an
// export well under way has written that much, whether or not its unfinished file has a
// name.
uintmax_t largestFileOpenIn(pid_t pid, const std::string& folder)
{
    uintmax_t largest = 0;
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (std::filesystem::directory_iterator it(descriptors, error), end; !error && it != end; it.increment(error)) {
        struct stat status {};
        const std::string file = std::filesystem::read_symlink(it->path(), error).string();
        if (!error && file.rfind(folder + "/", 0) == 0 && ::stat(it->path().c_str(), &status) == 0) {
            largest = std::max<uintmax_t>(largest, static_cast<uintmax_t>(status.st_size));
        }
    }
    return largest;
}

// Where an export's unfinished file goes: a folder on this test's file system, which
// takes a file without a name (O_TMPFILE), and, where the machine can mount one, an
// exFAT drive, which does not, so that the file has a name there.
std::vector<std::string> exportFolders(const TemporaryDirectory& folder, std::optional<ExfatMount>& exfat)
{
    std::vector<std::string> folders = {folder / "here"};
    std::filesystem::create_directory(folders.front());
    if (!ExfatMount::skipReason()) {
        exfat.emplace(folder / "exfat");
        if (exfat->error().empty()) {
            folders.push_back(folder / "exfat");
        } else {
            ADD_FAILURE() << exfat->error();
        }
    }
    return folders;
}

TEST_F(RedpipeTest, AnExportStoppedBySignalLeavesNothingBehind)
{
    // Ten hours of stereo, 10 GB of samples: far more than a run gets through before it
    // is stopped.
    const std::string path =
        clip("long", "size 64 36\nframes 3\nfps 25\naudio channels=2 samples=1728000000 block=48000 rate=48000\n");
    const std::string earlier = "RIFF of an earlier take";
    std::optional<ExfatMount> exfat;
    for (const auto& takes : exportFolders(folder, exfat)) {
        // The WAV named, or a link to it in another folder: either way the earlier take is
        // what a stopped run leaves.
        const std::string link = folder / "link.wav";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(takes + "/linked.wav", link);
        const struct {
            std::string output;
            std::string wav; // the file the output path leads to
        } outputs[] = {{takes + "/out.wav", takes + "/out.wav"}, {link, takes + "/linked.wav"}};
        for (const auto& [output, wav] : outputs) {
            for (const auto& [signal, name] : std::map<int, std::string>{
                     {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}}) {
                SCOPED_TRACE(name + " into " + output);
                ASSERT_TRUE(Files::atomicReplace(wav, earlier));
                // A limit on the file size keeps a run that the signal failed to stop from
                // filling the disk (1 GiB in blocks of 512 bytes); SIGQUIT dumps no core.
                Subprocess export_({"sh", "-c", "ulimit -f 2097152 && ulimit -c 0 && exec \"$0\" --extract-audio \"$1\" \"$2\"",
                                    redpipe, output, path});
                ASSERT_TRUE(eventually([&] { return largestFileOpenIn(export_.pid(), takes) >= 65536; }, 30s, 10ms));
                ASSERT_EQ(kill(export_.pid(), signal), 0);
                ASSERT_TRUE(endsWithin(export_.pid(), 30s));
                EXPECT_EQ(export_.finish().exitStatus, 128 + signal);
                EXPECT_EQ(partialFileIn(folder.path()), "");
                EXPECT_EQ(partialFileIn(takes), "");
                const std::string left = fileContents(wav);
                EXPECT_TRUE(left == earlier) << "the earlier take became " << left.size() << " bytes";
                EXPECT_TRUE(std::filesystem::is_symlink(link));
            }
        }
    }
}

TEST_F(RedpipeTest, WhatAKilledExportLeftIsNotLeftForGood)
{
    const std::string longClip =
        clip("long", "size 64 36\nframes 3\nfps 25\naudio channels=2 samples=1728000000 block=48000 rate=48000\n");
    const std::string shortClip = clip("short", "size 64 36\nframes 3\nfps 25\naudio channels=2 samples=48000 block=4800 rate=48000\n");
    const std::string earlier = "RIFF of an earlier take";
    std::optional<ExfatMount> exfat;
    for (const auto& takes : exportFolders(folder, exfat)) {
        SCOPED_TRACE(takes);
        const std::string wav = takes + "/out.wav";
        ASSERT_TRUE(Files::atomicReplace(wav, earlier));
        Subprocess killed({"sh", "-c", "ulimit -f 2097152 && exec \"$0\" --extract-audio \"$1\" \"$2\"", redpipe, wav,
                           longClip});
        ASSERT_TRUE(eventually([&] { return largestFileOpenIn(killed.pid(), takes) >= 65536; }, 30s, 10ms));
        ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
        ASSERT_TRUE(endsWithin(killed.pid(), 30s));
        EXPECT_EQ(killed.finish().exitStatus, 128 + SIGKILL);
        const std::string kept = fileContents(wav);
        EXPECT_TRUE(kept == earlier) << "the earlier take became " << kept.size() << " bytes";
        // Unnamed, it went with the process; named, it waits for the next export of the WAV.
        const std::string left = partialFileIn(takes);
        EXPECT_EQ(left.empty(), takes == folder / "here") << left;

        // The unfinished file of a writer that still lives, which holds it locked.
        const std::string live = wav + ".partial-Live01";
        std::ofstream(live) << "RIFF";
        const int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const Outcome next = run({"--extract-audio", wav, shortClip});
        EXPECT_EQ(next.exit, 0) << next.err;
        EXPECT_EQ(probe(wav).duration, "1.000000");
        EXPECT_FALSE(std::filesystem::exists(left)) << left;
        EXPECT_TRUE(std::filesystem::exists(live));
        ::close(held);
        std::filesystem::remove(live);
    }
}

TEST_F(RedpipeTest, TheReadmeExamplesRunAsWrittenAndMakeFilesPlayersOpen)
{
    const auto examples = readmeExamples("build/redpipe/redpipe");
    ASSERT_EQ(examples.size(), 3u);
    const std::string buildFolder = std::filesystem::path(REDPIPE_BINARY).parent_path().parent_path();
    for (const auto& example : examples) {
        SCOPED_TRACE(example);
        const auto result = runReadmeExample(example, folder.path(), buildFolder);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
    }
    EXPECT_EQ(videoFormat(folder / "out.mov"), "h264,yuv420p");
    const Probe sound = probe(folder / "clip.wav");
    EXPECT_EQ(sound.codec, "pcm_s24le");
    EXPECT_EQ(sound.duration, "1.001000");
}

} // namespace
