#include "bmpipe/ArgParse.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace {

struct Exit {
    int status;
};

// A parser with the shapes of option bmpipe registers; the run's end becomes an Exit.
struct Parsed {
    bool info = false;
    bool verbose = false;
    std::string threads = "4";
    std::string color = "rgba";
    std::string scale = "1";
    std::vector<std::string> remaining;
    std::string out;
    std::string err;
    std::optional<int> exitStatus; // nothing when parse() returned

    explicit Parsed(std::vector<std::string> words)
    {
        words.insert(words.begin(), "bmpipe");
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        ArgParse parser(int(argv.size()), argv.data());
        std::ostringstream outStream, errStream;
        parser.out = &outStream;
        parser.err = &errStream;
        parser.exitProcess = [](int status) { throw Exit{status}; };
        parser.helpText = "test parser";
        parser.addArg({'n', "info", "Print details"}, &info);
        parser.addArg({'v', "verbose", "Say more"}, &verbose);
        parser.addArg({'t', "threads", "Thread count"}, &threads);
        parser.addArg({'c', "color-format", "Colour"}, &color, {"rgba", "bgra"}, {"eight bit", "swapped"});
        parser.addArg({'s', "scale", "Scale down"}, &scale, {"1", "2", "4", "8"});
        parser.addArg({'h', "help", "Print help text"}, help);
        args = &parser;
        try {
            parser.parse();
            remaining = parser.getArgsRemaining();
        } catch (const Exit& exit) {
            exitStatus = exit.status;
        }
        args = nullptr;
        out = outStream.str();
        err = errStream.str();
    }
};

const std::string helpPage = "bmpipe - test parser\n"
                              " -n, --info\n\tPrint details\n"
                              " -v, --verbose\n\tSay more\n"
                              " -h, --help\n\tPrint help text\n"
                              " -t, --threads [VALUE]\n\tThread count\n"
                              " -c, --color-format [VALUE]\n\tColour\n\tOptions:\n\t\trgba - eight bit\n\t\tbgra - swapped\n"
                              " -s, --scale [VALUE]\n\tScale down\n\tOptions:\n\t\t1\n\t\t2\n\t\t4\n\t\t8\n";

TEST(ArgParse, CommandLines)
{
    struct Case {
        std::vector<std::string> words;
        bool info, verbose;
        std::string threads, color, scale;
        std::vector<std::string> remaining;
        std::string err; // before the help page, when the run ends in one
        std::optional<int> exitStatus;
    };
    const Case cases[] = {
        {{"clip.braw"}, false, false, "4", "rgba", "1", {"clip.braw"}, "", std::nullopt},
        {{"-nv", "a"}, true, true, "4", "rgba", "1", {"a"}, "", std::nullopt},
        {{"a", "-t", "8", "b", "--color-format", "bgra", "c"}, false, false, "8", "bgra", "1", {"a", "b", "c"}, "", std::nullopt},
        {{"-ts", "3", "2", "x"}, false, false, "3", "rgba", "2", {"x"}, "", std::nullopt},
        {{"-t", "-n"}, false, false, "-n", "rgba", "1", {}, "", std::nullopt},
        {{"-", "a"}, false, false, "4", "rgba", "1", {"a"}, "", std::nullopt},
        {{"-nx", "a"}, true, false, "4", "rgba", "1", {}, "Unknown Argument: -x\n", 2},
        {{"--bogus", "-q"}, false, false, "4", "rgba", "1", {}, "Unknown Argument: --bogus\nUnknown Argument: -q\n", 2},
        {{"--"}, false, false, "4", "rgba", "1", {}, "Unknown Argument: --\n", 2},
        {{"-c", "yuv"}, false, false, "4", "rgba", "1", {}, "Unknown option \"yuv\" for \"color-format\"\n", 2},
        {{"--scale", "3"}, false, false, "4", "rgba", "1", {}, "Unknown option \"3\" for \"scale\"\n", 2},
        {{"a", "-t"}, false, false, "4", "rgba", "1", {}, "Missing value for option \"threads\"\n", 2},
    };
    for (const auto& c : cases) {
        const Parsed parsed(c.words);
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(parsed.info, c.info);
        EXPECT_EQ(parsed.verbose, c.verbose);
        EXPECT_EQ(parsed.threads, c.threads);
        EXPECT_EQ(parsed.color, c.color);
        EXPECT_EQ(parsed.scale, c.scale);
        EXPECT_EQ(parsed.remaining, c.remaining);
        EXPECT_EQ(parsed.exitStatus, c.exitStatus);
        // A refused command line goes to the error stream, never into the frame stream.
        EXPECT_EQ(parsed.out, "");
        EXPECT_EQ(parsed.err, c.exitStatus ? c.err + helpPage : "");
    }
}

TEST(ArgParse, HelpRunsAfterTheFlagsAroundItAndPrintsToStandardOutput)
{
    for (const auto& words : {std::vector<std::string>{"-nh", "clip"}, {"--help", "-v", "--bogus"}}) {
        const Parsed parsed(words);
        EXPECT_EQ(parsed.exitStatus, 0);
        EXPECT_EQ(parsed.out, helpPage);
        EXPECT_EQ(parsed.err, "");
        EXPECT_TRUE(parsed.info || parsed.verbose);
    }
}

} // namespace
