// bmpipe: one Blackmagic RAW clip to raw frames on standard output for FFmpeg, or the
// clip's details, or FFmpeg's input arguments for those frames.
#include "bmpipe/ArgParse.h"
#include "bmpipe/Braw.h"

#include <csignal>
#include <cstring>
#include <iostream>

namespace {

constexpr const char* usage =
    "bmpipe - BRAW decoder (official Blackmagic RAW SDK)\n"
    "Usage: bmpipe sample.braw | ffmpeg -y $(bmpipe -f sample.braw) -c:v libx264 output.mov\n"
    "  -n, --info           Print clip resolution / fps / frame count\n"
    "  -f, --ff-format      Print FFmpeg rawvideo arguments\n"
    "  -c, --color-format   rgba|bgra|16il|16pl|f32s|f32p|f32a\n"
    "  -t, --threads        Decode thread count\n"
    "  -s, --scale          1|2|4|8\n"
    "  -i / -o              Start / end frame index\n";

} // namespace

int main(int argc, char** argv)
{
    // A reader that goes away ends the run at the next write, even when the parent left
    // SIGPIPE ignored for us.
    std::signal(SIGPIPE, SIG_DFL);

    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::cout << usage << std::flush;
            return 0;
        }
    }

    ArgParse parser(argc, argv);
    args = &parser;
    Braw braw;
    braw.addArgs(&parser);
    parser.helpText = "BRAW file decoder\n\rUsage: bmpipe sample.braw | ffmpeg -y $(bmpipe -f sample.braw) -c:v "
                      "hevc_nvenc output.mov";
    parser.addArg({'h', "help", "Print help text"}, help);
    parser.parse();
    braw.validateArgs();

    const auto words = parser.getArgsRemaining();
    if (words.size() == 1)
        return braw.openFile(words[0]);
    std::cerr << "Provide exactly one .braw file" << std::endl;
    for (std::size_t i = 0; i < words.size(); ++i)
        std::cerr << '[' << i << "] " << words[i] << std::endl;
    return 1;
}
