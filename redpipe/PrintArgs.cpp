#include "PrintArgs.h"

#include "DecodeGeometry.h"
#include "R3DSDK.h"

#include <cstdio>

namespace redpipecore {

int RunPrintArgs(const CliArgs& args)
{
    R3DSDK::Clip clip(args.clipPath.c_str());
    uint64_t width = 0, height = 0;
    if (!ClipOpened(clip, args.clipPath) || !ComputeUsableDims(clip, args.clipPath, args.factor, width, height)) {
        return 1;
    }
    float fps = clip.VideoAudioFramerate();
    if (!(fps > 0)) {
        fps = 24;
    }
    // The colour options tell FFmpeg what the frames are (BT.709, limited range);
    // without them it reads the YCbCr layouts as BT.601.
    std::printf("-f rawvideo -pixel_format %s -video_size %zux%zu -framerate %.6f -color_range tv -colorspace bt709 "
                "-color_primaries bt709 -color_trc bt709 -i pipe:0",
                args.pixelFormat.c_str(),
                static_cast<size_t>(width), static_cast<size_t>(height), fps);
    std::fflush(stdout);
    return 0;
}

} // namespace redpipecore
