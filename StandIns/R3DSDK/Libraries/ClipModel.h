// What the stand-in SDK libraries know about a clip, read from a small descriptor file
// of our own in place of a camera file, and the pictures, raw frames and audio they make
// from it. Compiled into each of the three libraries; a clip opened by the R3D library is
// handed to the other two as a ClipModel pointer.
//
// A descriptor is a text file whose first line is "R3D-STANDIN 1", then one setting a
// line ("#" starts a comment):
//
//   size <width> <height>            full-resolution pixels
//   frames <count>
//   fps <rate>
//   look <key>=<value> ...           the look recorded in the camera: color, pipeline,
//                                    gamma, space, tonemap, kelvin, exposure, iso,
//                                    cdl=<10 comma-separated values>, cdl-enabled=0|1,
//                                    lut=on|off
//   camera-lut                       the clip carries a camera 3D LUT
//   audio channels=<n> samples=<per channel> block=<instants a block> [rate=<Hz>]
//         [delivered=<instants the blocks really hold>]
//   fail-decode <frame> ...          frames whose decode (CPU or GPU decompress) fails
//   fail-queue <frame> ...           frames the GPU decoder refuses to queue
//   fail-debayer <frame> ...         frames the GPU debayer fails
//   short-fill <frame> ...           frames whose decode fills only the top half of the picture
//   fail-audio-block <block> ...     audio blocks that fail to decode
//   bad-audio-block <block> ...      audio blocks delivered with a size that is not whole samples
//   gpu unsupported                  the GPU decoder refuses the clip
//
// An RMD sidecar (the clip's path with the extension replaced by ".RMD") holds "look"
// lines that override the recorded look in the clip's default settings.
//
// Pictures: the top rows (a quarter of the height, at least 2, even) carry the frame
// index as 16 cells across the width, most significant bit first, white for 1 and black
// for 0; below them a gradient (red across, green down, blue from the frame index)
// developed with the look. The index band is never touched by the look.
#pragma once

#include "R3DSDK.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace R3DSDK {
struct Lut3D {
    int id = 1;
};
} // namespace R3DSDK

namespace r3dstandin {

struct ClipModel {
    size_t width = 0;
    size_t height = 0;
    size_t frames = 0;
    float fps = 0;
    bool rmdSidecar = false;
    bool cameraLut = false;
    R3DSDK::Lut3D lut;
    R3DSDK::ImageProcessingSettings recorded;
    R3DSDK::ImageProcessingSettings defaults; // recorded with the sidecar applied
    size_t audioChannels = 0;
    unsigned long long audioSamples = 0;   // what the clip promises per channel
    unsigned long long audioDelivered = 0; // what its blocks hold
    size_t audioBlockInstants = 0;
    unsigned sampleRate = 0; // 0: no "samplerate" metadata
    std::set<size_t> failDecode, failQueue, failDebayer, shortFill, failAudioBlock, badAudioBlock;
    bool gpuUnsupported = false;
};

// Reads a descriptor and its sidecar; nothing and a status on failure.
std::unique_ptr<ClipModel> loadClip(const std::string& path, R3DSDK::LoadStatus& status);

// Picture size of a decode mode: the clip size divided by the mode's factor, each side
// rounded up to even. False for an unknown mode.
bool decodeSize(const ClipModel& clip, R3DSDK::VideoDecodeMode mode, size_t& width, size_t& height);

// The settings a decode develops with: the job's, or for none the recorded look
// without its LUT and CDL.
R3DSDK::ImageProcessingSettings effectiveSettings(const ClipModel& clip, const R3DSDK::ImageProcessingSettings* job);

// The undeveloped picture of a frame, RGB16 interleaved.
void renderBaseline(size_t frame, size_t width, size_t height, uint16_t* rgb);
// Develops a baseline picture in place.
void applyLook(const R3DSDK::ImageProcessingSettings& settings, size_t width, size_t height, uint16_t* rgb);
// The product of the factors, or nothing when it overflows: a clip may claim any size.
std::optional<size_t> checkedProduct(std::initializer_list<size_t> factors);

// A picture buffer of at least `samples` 16-bit samples, kept for the calling thread
// and reused by its next decode; nothing when the memory cannot be had.
uint16_t* reusedPicture(size_t samples);

// Rows a short fill writes.
inline size_t shortFillRows(size_t height) { return height / 2; }

// The raw frame the GPU decompress writes: this header, then the baseline picture.
struct RawFrameHeader {
    uint32_t magic;
    uint32_t flags;
    uint64_t frame;
    uint64_t width;
    uint64_t height;
    R3DSDK::ImageProcessingSettings withoutSettings; // effectiveSettings(clip, nullptr), for a debayer job without settings
};
constexpr uint32_t rawFrameMagic = 0x52415746; // "RAWF"
constexpr uint32_t rawFlagFailDebayer = 1;
constexpr uint32_t rawFlagShortFill = 2;
// 0 when the size overflows.
size_t rawFrameBytes(size_t width, size_t height);

// Audio: the 32-bit sample word of one instant and channel, and the block layout.
uint32_t audioWord(unsigned long long instant, size_t channel);
size_t audioBlockCount(const ClipModel& clip);
size_t audioBlockBytes(const ClipModel& clip); // the largest block; 0 when its size overflows

// Stand-in faults a test sets for the whole process in R3DSDK_STANDIN_FAULTS (a
// comma-separated list): "decoder-open", "debayer-size-zero", "debayer-size-short".
bool faultRequested(const char* name);

} // namespace r3dstandin
