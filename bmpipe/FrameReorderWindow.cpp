#include "bmpipe/FrameReorderWindow.h"

#include <utility>

FrameReorderWindow::FrameReorderWindow(std::uint32_t slotCount, std::uint32_t firstFrame, Emit emit)
    : slots_(slotCount > 0 ? slotCount : 1), nextToEmit_(firstFrame), emit_(std::move(emit))
{
}

FrameReorderWindow::~FrameReorderWindow()
{
    for (auto& slot : slots_)
        if (slot.image)
            slot.image->Release();
}

void FrameReorderWindow::waitForRoom(std::uint32_t frameIndex)
{
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return frameIndex < nextToEmit_ + slots_.size(); });
}

void FrameReorderWindow::finish(std::uint32_t frameIndex, IBlackmagicRawProcessedImage* image)
{
    if (image)
        image->AddRef();
    std::unique_lock lock(mutex_);
    slots_[frameIndex % slots_.size()] = {true, image};
    if (emitting_)
        return; // the emitting thread will find it
    emitting_ = true;
    for (;;) {
        Slot& next = slots_[nextToEmit_ % slots_.size()];
        if (!next.finished)
            break;
        // The slot is free as soon as its picture is taken out: the next frame to use it
        // decodes while this one is being written.
        const Slot ready = std::exchange(next, {});
        const auto index = static_cast<std::uint32_t>(nextToEmit_++);
        room_.notify_all();
        lock.unlock();
        emit_(index, ready.image);
        if (ready.image)
            ready.image->Release();
        lock.lock();
    }
    emitting_ = false;
}
