#include "DecodeGeometry.h"

#include <algorithm>
#include <cstdio>

namespace redpipecore {

R3DSDK::VideoDecodeMode ResolveDecodeMode(int factor)
{
    switch (factor) {
    case 1: return R3DSDK::DECODE_FULL_RES_PREMIUM;
    case 2: return R3DSDK::DECODE_HALF_RES_GOOD;
    case 8: return R3DSDK::DECODE_EIGHTH_RES_GOOD;
    case 16: return R3DSDK::DECODE_SIXTEENTH_RES_GOOD;
    default: return R3DSDK::DECODE_QUARTER_RES_GOOD;
    }
}

void ComputeOutputDims(const R3DSDK::Clip& clip, int factor, uint64_t& width, uint64_t& height)
{
    const uint64_t f = factor >= 2 ? static_cast<uint64_t>(factor) : 1;
    width = clip.Width() / f;
    height = clip.Height() / f;
    width += width % 2;
    height += height % 2;
}

bool ClipOpened(const R3DSDK::Clip& clip, const std::string& clipPath)
{
    if (clip.Status() == R3DSDK::LSClipLoaded) {
        return true;
    }
    std::fprintf(stderr, "[redpipe] failed to load clip '%s' (status %d)\n", clipPath.c_str(),
                 static_cast<int>(clip.Status()));
    return false;
}

bool ComputeUsableDims(const R3DSDK::Clip& clip, const std::string& clipPath, int factor, uint64_t& width,
                       uint64_t& height)
{
    ComputeOutputDims(clip, factor, width, height);
    if (width != 0 && height != 0) {
        return true;
    }
    std::fprintf(stderr, "[redpipe] clip '%s' has no pixels at decode factor %d (%llux%llu)\n", clipPath.c_str(),
                 factor, static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
    return false;
}

bool OpenForStreaming(const R3DSDK::Clip& clip, const std::string& clipPath, int factor, uint64_t& width,
                      uint64_t& height)
{
    if (!ClipOpened(clip, clipPath)) {
        return false;
    }
    if (clip.VideoFrameCount() == 0) {
        std::fprintf(stderr, "[redpipe] clip has no video frames\n");
        return false;
    }
    return ComputeUsableDims(clip, clipPath, factor, width, height);
}

bool PictureBuffersFit(uint64_t width, uint64_t height)
{
    size_t pixels = 0, bytes = 0;
    if (!__builtin_mul_overflow(width, height, &pixels) && !__builtin_mul_overflow(pixels, size_t{6}, &bytes)) {
        return true;
    }
    std::fprintf(stderr, "[redpipe] failed to allocate frame buffers for a %llux%llu picture (its size overflows)\n",
                 static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
    return false;
}

FrameRange ComputeFrameRange(uint64_t startFrame, uint64_t frameCount, uint64_t frames)
{
    FrameRange range;
    range.start = std::min(startFrame, frames);
    const uint64_t left = frames - range.start;
    range.end = frameCount == 0 || frameCount >= left ? frames : range.start + frameCount;
    return range;
}

} // namespace redpipecore
