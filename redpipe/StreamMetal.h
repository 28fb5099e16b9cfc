// The GPU path: the SDK decompresses each frame on a CPU thread of its own into a GPU
// buffer, its GPU debayer develops it into a 16-bit RGB picture, and the picture is
// converted and written like the CPU path's. Whatever stops the path before the first
// frame returns -1 with nothing written, so the caller can run the CPU path instead.
#pragma once

#include "CliArgs.h"

#include <string>

namespace redpipecore {

// Whether the computer has a GPU device at all; most that run this have none.
bool GpuDevicePresent();

// True when a GPU device and a command queue can be made; otherwise `reason` says why.
bool MetalProbe(std::string& reason);

// -1 this clip or machine cannot take the GPU path (nothing written), 1 the clip does
// not open or has no frames, 2 a frame buffer could not be allocated, 3 no frame
// decoded well, 74 standard output refused a frame, 0 streamed.
int RunStreamMetal(const CliArgs& args);

} // namespace redpipecore
