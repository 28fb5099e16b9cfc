// One run of bmpipe over one Blackmagic RAW clip: the options, the SDK objects and the
// three jobs (clip details, FFmpeg input arguments, or the frames themselves on standard
// output). Everything runs on the main thread but the SDK's callbacks (FrameProcessor),
// which reach the run through its DecodeContext.
#pragma once

#include "bmpipe/ArgParse.h"
#include "bmpipe/DecodeContext.h"
#include "bmpipe/FrameProcessor.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Braw {
public:
    // More jobs than this in flight only hold more pictures in memory.
    static constexpr std::int32_t maxThreads = 32;

    Braw();
    // Waits for the codec's jobs, then releases the clip, the codec and the factory.
    ~Braw();
    Braw(const Braw&) = delete;
    Braw& operator=(const Braw&) = delete;

    void addArgs(ArgParse* parser);
    // Converts the numeric options; a bad one ends the run with "Invalid BRAW parameters"
    // and status 1. Returns the scale factor.
    int validateArgs();
    // Opens the clip, probes its first frame and does the job the options ask for.
    // Returns the exit status.
    int openFile(const std::string& path);

private:
    int printInfo();
    int printFFFormat();
    int decode();
    // On whichever thread the reorder window emits from, one frame at a time.
    void emitFrame(std::uint32_t frameIndex, IBlackmagicRawProcessedImage* image);
    // The picture's bytes when it is the picture the probe saw, else nullptr.
    const void* pixelsOf(IBlackmagicRawProcessedImage* image) const;

    std::string colorFormat_ = "rgba";
    std::string threadsText_ = "4";
    std::string inText_ = "0";
    std::string outText_ = "0";
    std::string scaleText_ = "1";
    std::int32_t in_ = 0;
    std::int32_t out_ = 0;
    std::int32_t threads_ = 4;
    bool info_ = false;
    bool ffFormat_ = false;

    IBlackmagicRawFactory* factory_ = nullptr;
    IBlackmagicRaw* codec_ = nullptr;
    IBlackmagicRawClip* clip_ = nullptr;
    FrameProcessor processor_;
    std::unique_ptr<DecodeContext> context_ = std::make_unique<DecodeContext>();

    // The decode's output, touched only by the emitting thread and, after the flush, main.
    std::size_t frameBytes_ = 0;
    std::vector<unsigned char> blackFrame_;
    std::atomic<std::uint32_t> failures_{0};
    std::atomic<bool> outputFailed_{false};
};
