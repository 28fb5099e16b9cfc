// redpipe's command line: the parsed options, the parser with its checks, and the usage
// text. Parsing prints nothing; the caller prints what it returns.
#pragma once

#include <cstdint>
#include <string>

namespace redpipecore {

struct CliArgs {
    bool printArgs = false;       // "-f"
    bool extractAudio = false;    // "--extract-audio"
    bool look = true;             // "--no-look" turns it off
    int pathMode = 0;             // 0 auto, 1 "--cpu", 2 "--gpu"; the later of the two wins
    std::string audioOutPath;
    std::string clipPath;         // "-f"'s value or any word that is not an option
    std::string pixelFormat = "bgra";
    int factor = 4;               // "-r": 1, 2, 4, 8 or 16
    int threads = 1;              // "-t": informational only
    uint64_t startFrame = 0;
    uint64_t frameCount = 0;      // 0: all remaining
    std::string libPath;          // "--lib-path": folder of the SDK libraries
};

enum class ParseOutcome {
    Run,        // the arguments are good
    Help,       // "-h" or "--help": print the usage text, exit 0
    UsageError, // print the message and the usage text, exit 64
};

// Reads argv[1] .. argv[argc - 1] into `args`, stopping at the first error, then checks
// the clip path, the pixel format and the factor. On a usage error `message` holds the
// diagnostic line (with its line end).
ParseOutcome ParseCommandLine(int argc, const char* const* argv, CliArgs& args, std::string& message);

// The usage text for the program named `program`.
std::string UsageText(const std::string& program);

} // namespace redpipecore
