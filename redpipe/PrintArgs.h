// "-f": the FFmpeg input arguments that describe the frames redpipe would stream.
#pragma once

#include "CliArgs.h"

namespace redpipecore {

// Prints "-f rawvideo -pixel_format <fmt> -video_size <w>x<h> -framerate <fps> -i pipe:0"
// to standard output, without a line end. 0 printed, 1 the clip could not be opened.
int RunPrintArgs(const CliArgs& args);

} // namespace redpipecore
