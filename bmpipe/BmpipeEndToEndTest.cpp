// bmpipe as a media pipeline runs it: the real program over the stand-in SDK, its frames
// read by a real FFmpeg, each frame checked by its MD5 against the picture the clip holds.
#include "Platform/Process/Subprocess.h"
#include "StandIns/BlackmagicRaw/SyntheticClip.h"
#include "StandIns/BlackmagicRaw/SyntheticPicture.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/ReadmeExamples.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mount.h>

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

std::string md5(const std::string& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

std::vector<std::string> lines(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The clip's picture of one frame, as the SDK makes it.
std::string picture(std::uint64_t frame, BlackmagicRawResourceFormat format, std::uint32_t width, std::uint32_t height)
{
    std::string bytes(SyntheticPicture::byteCount(format, width, height), '\0');
    SyntheticPicture::render(frame, format, width, height, bytes.data());
    return bytes;
}

std::string blackRgba(std::uint32_t width, std::uint32_t height)
{
    std::string bytes;
    for (std::uint32_t i = 0; i < width * height; ++i)
        bytes += std::string("\0\0\0\xff", 4);
    return bytes;
}

class BmpipeTest : public testing::Test {
protected:
    static constexpr std::uint32_t width = 64, height = 36;

    std::string writeClip(const SyntheticClip& clip, const std::string& name = "clip.braw")
    {
        const std::string path = folder_ / name;
        std::ofstream(path) << clip.text();
        return path;
    }

    static SyntheticClip clip(std::uint64_t frames)
    {
        SyntheticClip c;
        c.width = width;
        c.height = height;
        c.frameCount = frames;
        c.frameRate = 24;
        return c;
    }

    static Subprocess::Result bmpipe(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), BMPIPE_BINARY);
        return Subprocess::run(arguments);
    }

    // FFmpeg reads `raw` with the given input arguments; the MD5 of each frame it decoded.
    static std::vector<std::string> frameMd5s(const std::string& raw, std::vector<std::string> input,
                                              const std::vector<std::string>& output = {})
    {
        input.insert(input.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"});
        input.insert(input.end(), output.begin(), output.end());
        input.insert(input.end(), {"-f", "framemd5", "-"});
        const auto run = Subprocess::run(input, raw);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::vector<std::string> sums;
        for (const auto& line : lines(run.out))
            if (!line.empty() && line[0] != '#')
                sums.push_back(line.substr(line.rfind(' ') + 1));
        return sums;
    }

    static std::vector<std::string> rawInput(const std::string& pixelFormat, std::uint32_t w, std::uint32_t h)
    {
        return {"-f", "rawvideo", "-pixel_format", pixelFormat, "-s", std::to_string(w) + "x" + std::to_string(h),
                "-r", "24", "-i", "pipe:0"};
    }

    static std::vector<std::string> expectedRgba(std::uint64_t first, std::uint64_t end)
    {
        std::vector<std::string> sums;
        for (auto frame = first; frame < end; ++frame)
            sums.push_back(md5(picture(frame, blackmagicRawResourceFormatRGBAU8, width, height)));
        return sums;
    }

    TemporaryDirectory folder_;
};

TEST_F(BmpipeTest, EveryFrameReachesFFmpegInOrderWhileJobsFinishOutOfOrder)
{
    auto description = clip(20);
    // Slow frames are overtaken by the ones after them inside the SDK.
    description.slowFrames = {0, 3, 9, 10, 17};
    description.slowMicroseconds = 30000;
    const auto path = writeClip(description);
    const auto run = bmpipe({"-t", "4", path});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(frameMd5s(run.out, rawInput("rgba", width, height)), expectedRgba(0, 20));
    EXPECT_EQ(lines(run.err), (std::vector<std::string>{"[bmpipe] frames[0..20)/20", "[bmpipe] frame 1/20",
                                                         "[bmpipe] frame 8/20", "[bmpipe] frame 16/20",
                                                         "[bmpipe] frame 20/20"}));
}

TEST_F(BmpipeTest, FrameRangesAndJobCounts)
{
    const auto path = writeClip(clip(12));
    struct Case {
        std::vector<std::string> options;
        std::uint64_t first, end;
    };
    const Case cases[] = {
        {{"-i", "3", "-o", "7"}, 3, 7},
        {{"-o", "500", "-t", "1"}, 0, 12},
        {{"-o", "0", "-t", "100"}, 0, 12},
        {{"-i", "10", "-o", "5"}, 0, 0},
        {{"-t", "8abc", "-i", "11"}, 11, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        auto arguments = c.options;
        arguments.push_back(path);
        const auto run = bmpipe(arguments);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        if (c.end == c.first) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        EXPECT_EQ(frameMd5s(run.out, rawInput("rgba", width, height)), expectedRgba(c.first, c.end));
    }
}

TEST_F(BmpipeTest, AnEmptyRangeSaysSo)
{
    const auto path = writeClip(clip(24));
    struct Case {
        std::vector<std::string> options;
        std::string said;
    };
    const Case cases[] = {
        {{"-i", "30", "-o", "40"}, "[bmpipe] no frame to decode: -i 30 is not a frame of this 24-frame clip\n"},
        {{"-i", "24"}, "[bmpipe] no frame to decode: -i 24 is not a frame of this 24-frame clip\n"},
        {{"-i", "5", "-o", "2"}, "[bmpipe] no frame to decode: -o 2 is not after -i 5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        auto arguments = c.options;
        arguments.push_back(path);
        const auto run = bmpipe(arguments);
        // Nothing asked for, nothing failed: the run still succeeds, and says why it is empty.
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

TEST_F(BmpipeTest, FramesStandardOutputRefusesAreAFailureThatSaysWhy)
{
    if (const auto reason = enterPrivateMountNamespace())
        GTEST_SKIP() << *reason;
    // Room for seven frames of 9,216 bytes and a part of the eighth.
    const std::string disk = folder_ / "disk";
    fs::create_directory(disk);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};
    const auto path = writeClip(clip(24));
    struct Case {
        const char* into;
        std::string redirection; // of bmpipe's standard output, in bash
        std::string said;
        int written; // the frames that reached the file whole
    };
    const Case cases[] = {
        {"a full disk", ">\"$2/frames.raw\"", "[bmpipe] cannot write frame 7 to standard output: No space left on device\n", 7},
        {"/dev/full", ">/dev/full", "[bmpipe] cannot write frame 0 to standard output: No space left on device\n", 0},
        {"a closed descriptor", ">&-", "[bmpipe] cannot write frame 0 to standard output: Bad file descriptor\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.into);
        const auto run = Subprocess::run({"bash", "-c", "\"$0\" \"$1\" " + c.redirection, BMPIPE_BINARY, path, disk});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        // Progress counts the frames written, and no frame after the refusal.
        std::vector<std::string> progress, expected;
        for (const auto& line : lines(run.err))
            if (line.rfind("[bmpipe] frame ", 0) == 0 && line.find('/') != std::string::npos)
                progress.push_back(line);
        for (int n = 1; n <= c.written; ++n)
            if (n == 1 || n % 8 == 0)
                expected.push_back("[bmpipe] frame " + std::to_string(n) + "/24");
        EXPECT_EQ(progress, expected) << run.err;
        fs::remove(disk + "/frames.raw");
    }
}

TEST_F(BmpipeTest, AClipOfMoreFramesThan32BitsHoldStreams)
{
    const auto path = writeClip(clip(4294967301ull));
    // head leaves after three frames, and the next write ends bmpipe.
    const auto run = Subprocess::run({"bash", "-c", "\"$0\" -t 1 \"$1\" | head -c " + std::to_string(3 * width * height * 4),
                                      BMPIPE_BINARY, path});
    EXPECT_NE(run.err.find("[bmpipe] frames[0..2147483647)/4294967301\n"), std::string::npos) << run.err;
    EXPECT_EQ(frameMd5s(run.out, rawInput("rgba", width, height)), expectedRgba(0, 3));
}

TEST_F(BmpipeTest, PictureSizesThatOverflowAreRefused)
{
    auto description = clip(2);
    description.width = description.height = 4294967295u;
    const auto path = writeClip(description);
    const auto run = bmpipe({"-n", path});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "Failed to decode the first frame of BRAW clip: " + path + "\n");
}

TEST_F(BmpipeTest, AnEncodeFromTheArgumentLineIsBt709)
{
    const auto path = writeClip(clip(1));
    const auto frames = bmpipe({path});
    ASSERT_EQ(frames.exitStatus, 0) << frames.err;
    const std::string encoded = folder_ / "encoded.mp4";
    auto encode = words(bmpipe({"-f", path}).out);
    encode.insert(encode.begin(), {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"});
    encode.insert(encode.end(), {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p", encoded});
    const auto made = Subprocess::run(encode, frames.out);
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    const auto tags = Subprocess::run({"ffprobe", "-v", "error", "-show_entries", "stream=color_space,color_range",
                                       "-of", "default=noprint_wrappers=1", encoded});
    EXPECT_EQ(tags.out, "color_range=tv\ncolor_space=bt709\n");

    // Decoded as it is tagged, the colours come back.
    const auto decoded = Subprocess::run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", encoded,
                                          "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    const std::string expected = picture(0, blackmagicRawResourceFormatRGBAU8, width, height);
    ASSERT_EQ(decoded.out.size(), expected.size());
    std::vector<int> differences;
    for (std::size_t i = 0; i < expected.size(); ++i)
        differences.push_back(std::abs(int(std::uint8_t(decoded.out[i])) - int(std::uint8_t(expected[i]))));
    std::sort(differences.begin(), differences.end());
    EXPECT_LE(differences[differences.size() * 99 / 100], 4);
}

TEST_F(BmpipeTest, FailedFramesBecomeBlackFramesAndTheRunFails)
{
    auto description = clip(10);
    description.failedReads = {2};
    description.failedProcessing = {5, 9};
    const auto run = bmpipe({"-t", "3", writeClip(description)});
    EXPECT_EQ(run.exitStatus, 1);
    auto expected = expectedRgba(0, 10);
    for (const int frame : {2, 5, 9})
        expected[frame] = md5(blackRgba(width, height));
    EXPECT_EQ(frameMd5s(run.out, rawInput("rgba", width, height)), expected);
    EXPECT_NE(run.err.find("frame 2 failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("3 of 10 frames failed"), std::string::npos) << run.err;
}

TEST_F(BmpipeTest, ARunWhoseEveryReadFailsStillEnds)
{
    auto description = clip(6);
    description.failedReads = {1, 2, 3, 4, 5}; // frame 0 is the probe
    const auto run = bmpipe({"-t", "1", "-i", "1", writeClip(description)});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out.size(), 5u * width * height * 4);
    EXPECT_NE(run.err.find("5 of 5 frames failed"), std::string::npos) << run.err;
}

TEST_F(BmpipeTest, FFmpegAcceptsTheArgumentLineAndReadsTheFramesWithIt)
{
    const auto path = writeClip(clip(10));
    struct Case {
        std::vector<std::string> options;
        std::uint64_t first, end;
        std::string frames; // the count after "-frames:v"
        std::uint32_t scale;
        bool deep; // read back as 16-bit RGB, else as eight-bit RGBA
    };
    const Case cases[] = {
        {{}, 0, 10, "10", 1, false},
        {{"-i", "2", "-o", "6"}, 2, 6, "4", 1, false},
        {{"-c", "16pl", "-s", "2"}, 0, 10, "10", 2, true},
        {{"-c", "16il", "-o", "3"}, 0, 3, "3", 1, true},
        {{"-c", "bgra"}, 0, 10, "10", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        auto arguments = c.options;
        arguments.push_back(path);
        auto printing = arguments;
        printing.insert(printing.begin(), "-f");
        const auto line = bmpipe(printing);
        ASSERT_EQ(line.exitStatus, 0) << line.err;
        const auto input = words(line.out);
        const auto framesAt = std::find(input.begin(), input.end(), "-frames:v");
        ASSERT_NE(framesAt, input.end());
        EXPECT_GT(framesAt - std::find(input.begin(), input.end(), "-i"), 0); // an output option
        EXPECT_EQ(*(framesAt + 1), c.frames);

        const auto run = bmpipe(arguments);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        // Read back in one layout whatever was sent, so every colour must land in its place.
        const auto readBack = c.deep ? blackmagicRawResourceFormatRGBU16 : blackmagicRawResourceFormatRGBAU8;
        std::vector<std::string> expected;
        for (auto frame = c.first; frame < c.end; ++frame)
            expected.push_back(md5(picture(frame, readBack, width / c.scale, height / c.scale)));
        EXPECT_EQ(frameMd5s(run.out, input, {"-pix_fmt", c.deep ? "rgb48le" : "rgba"}), expected);
    }
}

TEST_F(BmpipeTest, ClipDetails)
{
    auto description = clip(24);
    description.frameRate = 23.976f;
    const auto path = writeClip(description);
    const std::string details = "Braw Decoder: Orvo / Blackmagic RAW SDK 5.1\nFile: " + path +
        "\nResolution: 32x18\nFramerate: 23.976\nFrame Count: 24\nScale: 2\n";
    for (const auto& options : {std::vector<std::string>{"-s", "2", "-n"}, {"-nf", "-s", "2"}}) {
        auto arguments = options;
        arguments.push_back(path);
        const auto run = bmpipe(arguments);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.out, details);
        EXPECT_EQ(run.err, "");
    }
    const auto line = bmpipe({"-f", "-i", "10", "-o", "5", path});
    EXPECT_EQ(line.out, "-f rawvideo -pixel_format rgba -s 64x36 -r 23.976000 -color_range tv -colorspace bt709 "
                        "-color_primaries bt709 -color_trc bt709 -i pipe:0 -frames:v 24 ");
}

TEST_F(BmpipeTest, RefusedCommandLinesAndClips)
{
    auto broken = clip(3);
    broken.failedReads = {0};
    const auto path = writeClip(clip(3));
    const auto unreadable = writeClip(broken, "broken.braw");
    const auto empty = writeClip(clip(0), "empty.braw");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err; // the start of standard error
    };
    const Case cases[] = {
        {{}, 1, "Provide exactly one .braw file\n"},
        {{"a.braw", "b.braw"}, 1, "Provide exactly one .braw file\n[0] a.braw\n[1] b.braw\n"},
        {{"-t", "x", path}, 1, "Invalid BRAW parameters\n"},
        {{"-t", "0", path}, 1, "Invalid BRAW parameters\n"},
        {{"-o", "99999999999", path}, 1, "Invalid BRAW parameters\n"},
        {{"--bogus", path}, 2, "Unknown Argument: --bogus\n"},
        {{"-c", "yuv", path}, 2, "Unknown option \"yuv\" for \"color-format\"\n"},
        {{"-c", "f32s", "-f", path}, 1, "FFmpeg format unknown for: f32s\n"},
        {{folder_ / "missing.braw"}, 1, "Failed to open BRAW clip: " + folder_ / "missing.braw" + "\n"},
        {{empty}, 1, "BRAW clip has no frames: " + empty + "\n"},
        {{"-i", "1", unreadable}, 1, "[bmpipe] frames[1..3)/3\nFailed to decode the first frame of BRAW clip: " + unreadable + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto run = bmpipe(c.arguments);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.out, ""); // nothing FFmpeg could take for frames
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
    }
    // The help page of a refused option goes with its message to standard error.
    EXPECT_NE(bmpipe({"--bogus", path}).err.find(" -c, --color-format [VALUE]"), std::string::npos);
}

TEST_F(BmpipeTest, AClipThatIsNoRegularFileIsRefusedAtOnceInEveryMode)
{
    for (const auto& special : makeSpecialFiles(folder_.path(), "clip")) {
        for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"-n"}, {"-f"}}) {
            std::vector<std::string> argv = {BMPIPE_BINARY};
            argv.insert(argv.end(), mode.begin(), mode.end());
            argv.push_back(special.path);
            SCOPED_TRACE(testing::PrintToString(argv));
            const auto run = runWithin(argv, 30s);
            ASSERT_TRUE(run) << "still at " << special.kind;
            EXPECT_EQ(run->exitStatus, 1);
            EXPECT_EQ(run->out, "");
            EXPECT_EQ(run->err, "Failed to open BRAW clip: " + special.path + " (" + special.kind + ", not a regular file)\n");
        }
    }
}

TEST_F(BmpipeTest, TheReadmeExampleRunsAsWrittenAndMakesAFilePlayersOpen)
{
    const auto examples = readmeExamples("build/bmpipe/bmpipe");
    ASSERT_EQ(examples.size(), 1u);
    const auto result = runReadmeExample(examples[0], folder_.path(), fs::path(BMPIPE_BINARY).parent_path().parent_path());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(videoFormat(folder_ / "out.mov"), "h264,yuv420p");
}

TEST_F(BmpipeTest, HelpIsAskedFor)
{
    const auto usage = bmpipe({"missing.braw", "-h"});
    EXPECT_EQ(usage.exitStatus, 0);
    EXPECT_EQ(lines(usage.out).size(), 8u);
    EXPECT_EQ(usage.out.rfind("bmpipe - BRAW decoder", 0), 0u);
    EXPECT_EQ(usage.err, "");
    const auto page = bmpipe({"-nh", "missing.braw"});
    EXPECT_EQ(page.exitStatus, 0);
    EXPECT_NE(page.out.find(" -h, --help\n\tPrint help text\n"), std::string::npos);
    EXPECT_EQ(page.err, "");
}

TEST_F(BmpipeTest, TheLibraryComesOnlyFromBesideTheProgram)
{
    const fs::path library = fs::path(BMPIPE_BINARY).parent_path() / "Libraries" / "libBlackmagicRawAPI.so";
    const auto path = writeClip(clip(2));
    // A copy of the program with the library in the working directory, not beside it.
    fs::create_directories(folder_ / "bin");
    fs::create_directories(folder_ / "work/Libraries");
    fs::copy_file(BMPIPE_BINARY, folder_ / "bin/bmpipe");
    fs::copy_file(library, folder_ / "work/Libraries/libBlackmagicRawAPI.so");
    fs::copy_file(library, folder_ / "work/libBlackmagicRawAPI.so");
    Subprocess::Options inWork;
    inWork.workingDirectory = folder_ / "work";
    const auto refused = Subprocess::run({folder_ / "bin/bmpipe", "-n", path}, {}, inWork);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.err, "Failed to create Blackmagic RAW factory (is Libraries/ next to bmpipe?)\n");
    // With a Libraries folder beside it, the same copy runs.
    fs::create_directories(folder_ / "bin/Libraries");
    fs::copy_file(library, folder_ / "bin/Libraries/libBlackmagicRawAPI.so");
    const auto found = Subprocess::run({folder_ / "bin/bmpipe", "-n", path}, {}, inWork);
    EXPECT_EQ(found.exitStatus, 0) << found.err;
}

TEST_F(BmpipeTest, AClosedPipeEndsTheRunEvenWhenSigpipeWasIgnored)
{
    const auto path = writeClip(clip(5000));
    // The shell ignores SIGPIPE for bmpipe, as some parents do; head leaves after 1000 bytes.
    const auto run = Subprocess::run({"bash", "-c",
                                      "trap '' PIPE; \"$0\" \"$1\" | head -c 1000 >/dev/null; "
                                      "echo \"${PIPESTATUS[0]}\"",
                                      BMPIPE_BINARY, path});
    EXPECT_EQ(run.out, "141\n") << run.err; // 128 + SIGPIPE
}

} // namespace
