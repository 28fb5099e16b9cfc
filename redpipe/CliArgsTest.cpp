#include "CliArgs.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace redpipecore;

namespace {

struct Parsed {
    ParseOutcome outcome;
    CliArgs args;
    std::string message;
};

Parsed parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "redpipe");
    std::vector<const char*> argv;
    for (const auto& word : words) {
        argv.push_back(word.c_str());
    }
    Parsed parsed{ParseOutcome::Run, {}, {}};
    parsed.outcome = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed.args, parsed.message);
    return parsed;
}

TEST(CliArgs, UsageErrorsStopAtTheFirstProblem)
{
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{}, "[redpipe] no clip path provided\n"},
        {{""}, "[redpipe] no clip path provided\n"},
        {{"--start"}, "[redpipe] missing value for --start\n"},
        {{"-r"}, "[redpipe] missing value for -r\n"},
        {{"a.R3D", "-f"}, "[redpipe] missing value for -f\n"},
        {{"-x", "a.R3D"}, "[redpipe] unknown option: -x\n"},
        {{"-"}, "[redpipe] unknown option: -\n"},
        {{"--bogus", "-h"}, "[redpipe] unknown option: --bogus\n"},
        {{"-c", "BGRA", "a.R3D"}, "[redpipe] -c must be one of: bgra | yuv420p10le | p010le | nv12 (got: BGRA)\n"},
        {{"-r", "3", "a.R3D"}, "[redpipe] -r must be one of: 1 | 2 | 4 | 8 | 16 (got: 3)\n"},
        {{"-r", "0", "a.R3D"}, "[redpipe] -r must be one of: 1 | 2 | 4 | 8 | 16 (got: 0)\n"},
        {{"-r", "quarter", "a.R3D"}, "[redpipe] -r must be one of: 1 | 2 | 4 | 8 | 16 (got: quarter)\n"},
        {{"-r", "-4", "a.R3D"}, "[redpipe] -r must be one of: 1 | 2 | 4 | 8 | 16 (got: -4)\n"},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parse(c.words);
        EXPECT_EQ(parsed.outcome, ParseOutcome::UsageError) << c.message;
        EXPECT_EQ(parsed.message, c.message);
    }
    EXPECT_EQ(parse({"-h", "--bogus"}).outcome, ParseOutcome::Help);
    EXPECT_EQ(parse({"a.R3D", "--help"}).outcome, ParseOutcome::Help);
}

TEST(CliArgs, OptionsAndValues)
{
    const struct {
        std::vector<std::string> words;
        std::function<bool(const CliArgs&)> holds;
        const char* what;
    } cases[] = {
        {{"a.R3D"},
         [](const CliArgs& a) {
             return !a.printArgs && !a.extractAudio && a.look && a.pathMode == 0 && a.pixelFormat == "bgra"
                 && a.factor == 4 && a.threads == 1 && a.startFrame == 0 && a.frameCount == 0 && a.libPath.empty();
         },
         "defaults"},
        {{"-f", "a.R3D", "--no-look"}, [](const CliArgs& a) { return a.printArgs && a.clipPath == "a.R3D" && !a.look; },
         "-f with --no-look"},
        {{"-c", "yuv420p10le", "-f", "a.R3D"}, [](const CliArgs& a) { return a.pixelFormat == "yuv420p10le"; }, "-c"},
        {{"a.R3D", "b.R3D"}, [](const CliArgs& a) { return a.clipPath == "b.R3D"; }, "last clip wins"},
        {{"-f", "-odd-name.R3D"}, [](const CliArgs& a) { return a.clipPath == "-odd-name.R3D"; }, "a value may start with -"},
        {{"--gpu", "--cpu", "a"}, [](const CliArgs& a) { return a.pathMode == 1; }, "--cpu last"},
        {{"--cpu", "--gpu", "a"}, [](const CliArgs& a) { return a.pathMode == 2; }, "--gpu last"},
        {{"--extract-audio", "out.wav", "a"},
         [](const CliArgs& a) { return a.extractAudio && a.audioOutPath == "out.wav" && a.clipPath == "a"; }, "audio"},
        {{"-r", "16", "-r", "1", "a"}, [](const CliArgs& a) { return a.factor == 1; }, "last -r wins"},
        {{"-t", "0", "a"}, [](const CliArgs& a) { return a.threads == 1; }, "-t below 2"},
        {{"-t", "8", "a"}, [](const CliArgs& a) { return a.threads == 8; }, "-t 8"},
        {{"--start", "90", "--count", "18446744073709551615", "a"},
         [](const CliArgs& a) { return a.startFrame == 90 && a.frameCount == std::numeric_limits<uint64_t>::max(); },
         "range"},
        {{"--lib-path", "/opt/red", "a"}, [](const CliArgs& a) { return a.libPath == "/opt/red"; }, "--lib-path"},
    };
    for (const auto& c : cases) {
        const Parsed parsed = parse(c.words);
        ASSERT_EQ(parsed.outcome, ParseOutcome::Run) << c.what << ": " << parsed.message;
        EXPECT_TRUE(c.holds(parsed.args)) << c.what;
    }
}

TEST(CliArgs, UsageTextNamesTheProgramAndOurLibrary)
{
    const std::string text = UsageText("/usr/bin/redpipe");
    EXPECT_EQ(text.rfind("Usage:\n  /usr/bin/redpipe -f <clip.R3D>", 0), 0u);
    EXPECT_NE(text.find("  /usr/bin/redpipe --extract-audio <out.wav> <clip.R3D>"), std::string::npos);
    EXPECT_NE(text.find("  /usr/bin/redpipe [options] <clip.R3D>"), std::string::npos);
    EXPECT_NE(text.find("~62% less pipe bandwidth"), std::string::npos);
    EXPECT_NE(text.find("folder containing REDR3D.so (default: dir of binary)"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

} // namespace
