// What a run decodes: the SDK decode mode of a factor, the picture size it gives and the
// range of frames, shared by the argument line, the CPU path and the Metal path.
#pragma once

#include "R3DSDK.h"

#include <cstdint>
#include <string>

namespace redpipecore {

// 1 full premium, 2 half, 8 eighth, 16 sixteenth, anything else quarter resolution.
R3DSDK::VideoDecodeMode ResolveDecodeMode(int factor);

// The clip's size divided by the factor (at least 1), each side rounded up to even.
void ComputeOutputDims(const R3DSDK::Clip& clip, int factor, uint64_t& width, uint64_t& height);

// True when the clip opened; otherwise prints the failed-load line with its status.
bool ClipOpened(const R3DSDK::Clip& clip, const std::string& clipPath);

// The output size of an open clip at the factor. A clip that has no pixels at the
// factor counts as one that does not open: prints why and gives false.
bool ComputeUsableDims(const R3DSDK::Clip& clip, const std::string& clipPath, int factor, uint64_t& width,
                       uint64_t& height);

// The checks both streaming paths start with: the clip opens, has frames and has
// pixels at the factor. False after printing why.
bool OpenForStreaming(const R3DSDK::Clip& clip, const std::string& clipPath, int factor, uint64_t& width,
                      uint64_t& height);

// Whether every buffer a width x height picture needs has a size that fits in memory's
// address range; the largest is its RGB16 form, 6 bytes a pixel, so every frame, row and
// buffer size of the picture is then free of overflow. False after printing the
// failed-allocation line: a clip may claim any size.
bool PictureBuffersFit(uint64_t width, uint64_t height);

struct FrameRange {
    uint64_t start = 0;
    uint64_t end = 0; // one past the last frame
};

// start = min(startFrame, frames); all frames left when frameCount is 0 or at least
// the frames left, else frameCount of them.
FrameRange ComputeFrameRange(uint64_t startFrame, uint64_t frameCount, uint64_t frames);

} // namespace redpipecore
