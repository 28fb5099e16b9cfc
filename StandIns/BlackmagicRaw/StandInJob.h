// A job of the stand-in codec: reading a frame, or decoding and processing a read frame
// into a picture. Submitted jobs run on the codec's workers and end in one callback.
#pragma once

#include "StandIns/BlackmagicRaw/RefCounted.h"
#include "StandIns/BlackmagicRaw/SyntheticClip.h"

#include <atomic>
#include <memory>

class StandInCodec;

// Which frame a job is about, and for processing the picture asked for.
struct FrameRequest {
    std::uint64_t frameIndex = 0;
    BlackmagicRawResourceFormat format = blackmagicRawResourceFormatRGBAU8;
    BlackmagicRawResolutionScale scale = blackmagicRawResolutionScaleFull;
};

class StandInJob final : public RefCounted<IBlackmagicRawJob> {
public:
    enum class Kind { read, decodeAndProcess };

    StandInJob(StandInCodec* codec, std::shared_ptr<const SyntheticClip> clip, FrameRequest request,
               Kind kind = Kind::read);

    // E_FAIL when submitted before, or when the codec has no callback yet.
    HRESULT Submit() override;
    HRESULT SetUserData(void* userData) override;
    HRESULT GetUserData(void** userData) override;

    // On a worker: does the work, playing back the clip's faults, and calls back once.
    void run(IBlackmagicRawCallback& callback);

private:
    void read(IBlackmagicRawCallback& callback);
    void decodeAndProcess(IBlackmagicRawCallback& callback);

    StandInCodec* codec_;
    std::shared_ptr<const SyntheticClip> clip_;
    FrameRequest request_;
    Kind kind_;
    std::atomic<void*> userData_{nullptr};
    std::atomic<bool> submitted_{false};
};
