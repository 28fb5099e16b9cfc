/*
 * Tests the reorder window with pictures that only count references. One test pushes 400 frames
 * through four slots from many threads and checks order, one emit at a time and balanced
 * references; the other checks on two slots when a frame may start.
 */
#include "bmpipe/FrameReorderWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A picture that only counts its references.
class CountedImage final : public IBlackmagicRawProcessedImage {
public:
    // The first reference is the test's own. Release() only counts, so a picture stays usable in
    // its vector even at 0.
    std::atomic<int> references{1};
    HRESULT QueryInterface(BlackmagicRawIID, void**) override { return E_NOTIMPL; }
    std::uint32_t AddRef() override { return std::uint32_t(++references); }
    std::uint32_t Release() override { return std::uint32_t(--references); }
    HRESULT GetWidth(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetHeight(std::uint32_t*) override { return E_NOTIMPL; }
    HRESULT GetResource(void**) override { return E_NOTIMPL; }
    HRESULT GetResourceFormat(BlackmagicRawResourceFormat*) override { return E_NOTIMPL; }
    HRESULT GetResourceSizeBytes(std::uint32_t*) override { return E_NOTIMPL; }
};

TEST(FrameReorderWindow, FramesFinishedInAnyOrderOnManyThreadsAreEmittedInOrderOnce)
{
    // Starting at 10 keeps frame and slot numbers apart: frame 10 goes to slot 10 mod 4 = 2.
    constexpr std::uint32_t first = 10, count = 400, slots = 4;
    std::vector<CountedImage> images(count);
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, IBlackmagicRawProcessedImage*>> emitted;
    int emittingAtOnce = 0, mostAtOnce = 0;
    FrameReorderWindow window(slots, first, [&](std::uint32_t frame, IBlackmagicRawProcessedImage* image) {
        {
            std::lock_guard lock(mutex);
            mostAtOnce = std::max(mostAtOnce, ++emittingAtOnce);
            emitted.emplace_back(frame, image);
        }
        // Yields with the mutex free, so a second emitting thread could get in and raise
        // mostAtOnce to 2.
        std::this_thread::yield();
        std::lock_guard lock(mutex);
        --emittingAtOnce;
    });

    // Frames start in order as room allows and finish on their own threads after a random
    // pause; every seventh fails.
    std::vector<std::future<void>> finishing;
    std::mt19937 random(7);
    for (std::uint32_t frame = first; frame < first + count; ++frame) {
        window.waitForRoom(frame);
        const auto pause = std::chrono::microseconds(random() % 500);
        // Frame 14 is the first to fail, which leaves images[4] unused.
        IBlackmagicRawProcessedImage* image = frame % 7 == 0 ? nullptr : &images[frame - first];
        finishing.push_back(std::async(std::launch::async, [&window, frame, image, pause] {
            std::this_thread::sleep_for(pause);
            window.finish(frame, image);
        }));
        if (image)
            image->Release(); // the window holds its own reference
    }
    // Frames are emitted inside finish(), so once all these calls have returned, emitted is
    // complete and can be read without the mutex.
    for (auto& f : finishing)
        f.get();

    ASSERT_EQ(emitted.size(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(emitted[i].first, first + i);
        EXPECT_EQ(emitted[i].second, (first + i) % 7 == 0 ? nullptr : &images[i]);
    }
    EXPECT_EQ(mostAtOnce, 1);
    // A good picture goes from 1 to 0: the window adds one reference and drops it, and the test
    // drops its own.
    for (std::uint32_t i = 0; i < count; ++i) // released once emitted; failed frames had none
        EXPECT_EQ(images[i].references, (first + i) % 7 == 0 ? 1 : 0);
}

TEST(FrameReorderWindow, AFrameStartsOnlyOnceTheFrameASlotCountEarlierIsEmitted)
{
    FrameReorderWindow window(2, 0, [](std::uint32_t, IBlackmagicRawProcessedImage*) {});
    window.waitForRoom(1);
    window.finish(1, nullptr); // held: frame 0 is still missing
    // Frame 2 needs 2 < nextToEmit_ + 2, which is false while frame 0 is still to be emitted.
    auto third = std::async(std::launch::async, [&window] { window.waitForRoom(2); });
    EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);
    // Emits frame 0 and then the held frame 1 in this one call, so nextToEmit_ becomes 2 and
    // frames 2 and 3 both have room.
    window.finish(0, nullptr);
    // The 30 seconds are only an upper limit; the wait ends as soon as the thread is through.
    EXPECT_EQ(third.wait_for(30s), std::future_status::ready);
    window.waitForRoom(3);
}

} // namespace
