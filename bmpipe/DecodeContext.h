// What one run of bmpipe shares with the SDK's callback threads. The main thread fills
// the plain fields before the first job is submitted; everything a callback thread
// writes, or reads while the main thread may write it, is atomic.
#pragma once

#include "StandIns/BlackmagicRaw/BlackmagicRawAPI.h"

#include <atomic>
#include <cstdint>
#include <string>

class FrameReorderWindow;

struct DecodeContext {
    std::atomic<std::uint32_t> width{0};  // of the processed picture, set by the probe
    std::atomic<std::uint32_t> height{0};
    int scale = 1;                        // 1, 2, 4 or 8
    std::uint64_t frameCount = 0;
    std::atomic<std::uint32_t> nextFrame{0}; // the next frame to read; 0 during the probe
    float frameRate = 0;
    std::string clipPath;
    BlackmagicRawResourceFormat resourceFormat = blackmagicRawResourceFormatRGBAU8;
    BlackmagicRawResolutionScale resolutionScale = blackmagicRawResolutionScaleFull;
    bool verbose = false;
    std::atomic<bool> probing{true};
    std::atomic<std::int32_t> inFlight{0}; // frames started and not yet written
    std::atomic<std::int32_t> done{0};     // frames written after the probe
    // Where finished frames go while decoding; nothing during the probe.
    std::atomic<FrameReorderWindow*> window{nullptr};
};

// The user data of a job: which frame it is for. A ticket is reused for a later frame
// only once its frame was written, so a callback reads it before handing the frame on.
struct FrameTicket {
    DecodeContext* context = nullptr;
    std::atomic<std::uint32_t> frameIndex{0};
};
