// An open synthetic clip: its description and the read jobs of its frames.
#pragma once

#include "StandIns/BlackmagicRaw/RefCounted.h"
#include "StandIns/BlackmagicRaw/SyntheticClip.h"

#include <memory>

class StandInCodec;

class StandInClip final : public RefCounted<IBlackmagicRawClip> {
public:
    // The codec must outlive the clip's jobs, as with the real library.
    StandInClip(StandInCodec* codec, std::shared_ptr<const SyntheticClip> description);

    HRESULT GetFrameCount(std::uint64_t* frameCount) override;
    HRESULT GetFrameRate(float* frameRate) override;
    // E_INVALIDARG for an index past the last frame.
    HRESULT CreateJobReadFrame(std::uint64_t frameIndex, IBlackmagicRawJob** job) override;

private:
    StandInCodec* codec_;
    std::shared_ptr<const SyntheticClip> description_;
};
