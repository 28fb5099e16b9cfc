#include "CliArgs.h"

#include <cstdlib>

namespace redpipecore {

namespace {

bool takesValue(const std::string& word)
{
    return word == "-f" || word == "--extract-audio" || word == "-c" || word == "-r" || word == "-t"
        || word == "--start" || word == "--count" || word == "--lib-path";
}

void setValue(CliArgs& args, const std::string& option, const char* value)
{
    if (option == "-f") {
        args.printArgs = true;
        args.clipPath = value;
    } else if (option == "--extract-audio") {
        args.extractAudio = true;
        args.audioOutPath = value;
    } else if (option == "-c") {
        args.pixelFormat = value;
    } else if (option == "-r") {
        args.factor = std::atoi(value);
    } else if (option == "-t") {
        const int threads = std::atoi(value);
        args.threads = threads < 2 ? 1 : threads;
    } else if (option == "--start") {
        args.startFrame = std::strtoull(value, nullptr, 10);
    } else if (option == "--count") {
        args.frameCount = std::strtoull(value, nullptr, 10);
    } else if (option == "--lib-path") {
        args.libPath = value;
    }
}

bool factorIsSupported(int factor)
{
    return factor == 1 || factor == 2 || factor == 4 || factor == 8 || factor == 16;
}

} // namespace

ParseOutcome ParseCommandLine(int argc, const char* const* argv, CliArgs& args, std::string& message)
{
    std::string factorText = "4";
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-h" || word == "--help") {
            return ParseOutcome::Help;
        }
        if (takesValue(word)) {
            if (i + 1 == argc) {
                message = "[redpipe] missing value for " + word + "\n";
                return ParseOutcome::UsageError;
            }
            setValue(args, word, argv[++i]);
            if (word == "-r") {
                factorText = argv[i];
            }
        } else if (word == "--no-look") {
            args.look = false;
        } else if (word == "--gpu") {
            args.pathMode = 2;
        } else if (word == "--cpu") {
            args.pathMode = 1;
        } else if (!word.empty() && word[0] == '-') {
            message = "[redpipe] unknown option: " + word + "\n";
            return ParseOutcome::UsageError;
        } else {
            args.clipPath = word;
        }
    }
    if (args.clipPath.empty()) {
        message = "[redpipe] no clip path provided\n";
        return ParseOutcome::UsageError;
    }
    if (args.pixelFormat != "bgra" && args.pixelFormat != "yuv420p10le" && args.pixelFormat != "p010le"
        && args.pixelFormat != "nv12") {
        message = "[redpipe] -c must be one of: bgra | yuv420p10le | p010le | nv12 (got: " + args.pixelFormat + ")\n";
        return ParseOutcome::UsageError;
    }
    // Any other factor would announce one picture size while the SDK decodes another.
    if (!factorIsSupported(args.factor)) {
        message = "[redpipe] -r must be one of: 1 | 2 | 4 | 8 | 16 (got: " + factorText + ")\n";
        return ParseOutcome::UsageError;
    }
    return ParseOutcome::Run;
}

std::string UsageText(const std::string& program)
{
    const std::string& p = program;
    return "Usage:\n"
           "  " + p + " -f <clip.R3D>                                 print FFmpeg input args, exit\n"
           "  " + p + " --extract-audio <out.wav> <clip.R3D>          dump audio to a 24-bit LE WAV\n"
           "  " + p + " [options] <clip.R3D>                          stream raw frames to stdout\n"
           "\n"
           "Options:\n"
           "  -c <fmt>         output pixel format. One of:\n"
           "                     bgra         8-bit BGRA interleaved (default; widest compat)\n"
           "                     p010le       10-bit semi-planar YCbCr 4:2:0 BT.709 limited,\n"
           "                                  MSB-aligned. The native input format for\n"
           "                                  hevc_nvenc -profile main10 and hevc_qsv \u2014 ffmpeg\n"
           "                                  does ZERO swscale on the encoder side.\n"
           "                                  Recommended for hardware HEVC encodes.\n"
           "                     yuv420p10le  10-bit planar YCbCr 4:2:0 BT.709 limited.\n"
           "                                  Native input for libx265 -profile main10. ffmpeg\n"
           "                                  WILL swscale this for hevc_nvenc; use p010le\n"
           "                                  there instead.\n"
           "                     nv12         8-bit semi-planar YCbCr 4:2:0 BT.709 limited.\n"
           "                                  ~62% less pipe bandwidth, 8-bit precision.\n"
           "  -r <factor>      decode resolution: 1, 2, 4, 8, 16. Default: 4 (quarter)\n"
           "  -t <N>           worker threads (currently informational; sync pipeline)\n"
           "  --start <N>      first frame index. Default: 0\n"
           "  --count <N>      number of frames. Default: all remaining\n"
           "  --lib-path <p>   folder containing REDR3D.so (default: dir of binary)\n"
           "  --no-look        skip RMD/3D-LUT/CDL \u2014 decode camera-baseline color\n"
           "  --gpu            force the GPU path (needs a GPU device)\n"
           "  --cpu            force the CPU path\n"
           "  (default)        auto: the GPU path when a GPU device is there, else the CPU;\n"
           "                   falls back to the CPU on error\n"
           "\n"
           "Exit codes for --extract-audio:\n"
           "  0  WAV written successfully\n"
           "  4  clip has no audio track (no file written)\n"
           "  1  any other failure\n";
}

} // namespace redpipecore
