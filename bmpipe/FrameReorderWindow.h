// Puts frames that the SDK finishes in any order back into frame order. Frame f waits in
// slot f mod slotCount until every frame before it was emitted, and no frame may start
// before the one slotCount earlier left its slot to be emitted, so at most slotCount
// finished pictures wait, beside the one being emitted.
//
// finish() may be called from any thread. Whichever thread finds the next frame ready
// emits it and every ready frame after it, outside the lock and one thread at a time,
// so emit() sees the frames one by one in order. waitForRoom() is for the one thread
// that starts frames.
#pragma once

#include "StandIns/BlackmagicRaw/BlackmagicRawAPI.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class FrameReorderWindow {
public:
    // image is nullptr for a frame that failed.
    using Emit = std::function<void(std::uint32_t frameIndex, IBlackmagicRawProcessedImage* image)>;

    FrameReorderWindow(std::uint32_t slotCount, std::uint32_t firstFrame, Emit emit);
    // Releases pictures still held (none once every started frame was finished).
    ~FrameReorderWindow();
    FrameReorderWindow(const FrameReorderWindow&) = delete;
    FrameReorderWindow& operator=(const FrameReorderWindow&) = delete;

    // Returns once frameIndex may start: the frame slotCount before it is being emitted or was.
    void waitForRoom(std::uint32_t frameIndex);
    // The outcome of a started frame; the window keeps a reference to the image until
    // the frame was emitted.
    void finish(std::uint32_t frameIndex, IBlackmagicRawProcessedImage* image);

private:
    struct Slot {
        bool finished = false;
        IBlackmagicRawProcessedImage* image = nullptr;
    };

    std::mutex mutex_;
    std::condition_variable room_;
    std::vector<Slot> slots_;
    std::uint64_t nextToEmit_;
    bool emitting_ = false;
    Emit emit_;
};
