#include "RedpipeMain.h"

#include "CliArgs.h"
#include "ExtractAudio.h"
#include "LibraryFolder.h"
#include "Platform/Files/RegularFile.h"
#include "Platform/Process/Log.h"
#include "PrintArgs.h"
#include "R3DSDK.h"
#include "StreamCpu.h"
#include "StreamMetal.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace redpipecore {

namespace {

int runJob(const CliArgs& args)
{
    if (args.extractAudio) {
        return RunExtractAudio(args);
    }
    if (args.printArgs) {
        return RunPrintArgs(args);
    }
    if (args.pathMode == 1) {
        return RunStreamCpu(args);
    }
    const bool forced = args.pathMode == 2;
    if (!forced && !GpuDevicePresent()) {
        // The usual case on this computer, not a fault: no line unless asked for.
        Log::debugLine("[redpipe] no GPU device on this computer; decoding on the CPU");
        return RunStreamCpu(args);
    }
    std::string reason;
    if (!MetalProbe(reason)) {
        std::fprintf(stderr, "[redpipe] Metal not usable (%s) \u2014 %s\n", reason.c_str(),
                     forced ? "but --gpu was forced; refusing to silently fall back" : "falling back to CPU path");
        return forced ? 75 : RunStreamCpu(args);
    }
    const int result = RunStreamMetal(args);
    if (result != -1) {
        return result;
    }
    if (forced) {
        std::fprintf(stderr, "[redpipe] Metal path bailed for this clip and --gpu was forced; refusing to silently fall back\n");
        return 75;
    }
    std::fprintf(stderr, "[redpipe] Metal path bailed for this clip \u2014 falling back to CPU\n");
    return RunStreamCpu(args);
}

} // namespace

int RedpipeMain(int argc, char** argv)
{
    // A consumer that goes away makes write() fail instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    const std::string program = argc > 0 && argv[0] ? argv[0] : "redpipe";
    CliArgs args;
    std::string message;
    switch (ParseCommandLine(argc, argv, args, message)) {
    case ParseOutcome::Help:
        std::fputs(UsageText(program).c_str(), stderr);
        return 0;
    case ParseOutcome::UsageError:
        std::fputs(message.c_str(), stderr);
        std::fputs(UsageText(program).c_str(), stderr);
        return 64;
    case ParseOutcome::Run:
        break;
    }

    // A FIFO or a device would hold the SDK's open or its reads up for good: refused
    // before the SDK starts.
    if (const std::string kind = RegularFile::otherKind(args.clipPath); !kind.empty()) {
        std::fprintf(stderr, "[redpipe] failed to load clip '%s' (%s, not a regular file)\n", args.clipPath.c_str(),
                     kind.c_str());
        return 1;
    }

    const std::string folder = ChooseLibraryFolder(args.libPath, ExecutablePath());
    const unsigned options = R3DSDK::OPTION_RED_METAL;
    const R3DSDK::InitializeStatus status = R3DSDK::InitializeSdk(folder.c_str(), options);
    if (status != R3DSDK::ISInitializeOK) {
        std::fprintf(stderr,
                     "[redpipe] InitializeSdk('%s', opts=0x%x) failed with status %d. Make sure REDR3D.so / "
                     "REDDecoder.so / REDMetal.so are installed alongside the binary.\n",
                     folder.c_str(), options, static_cast<int>(status));
        R3DSDK::FinalizeSdk();
        return 70;
    }
    std::fprintf(stderr, "[redpipe] R3D SDK: %s\n", R3DSDK::GetSdkVersion());

    const int result = runJob(args);
    R3DSDK::FinalizeSdk();
    return result;
}

} // namespace redpipecore
