// A frame read by the stand-in codec, waiting to be decoded into a picture of the
// format and scale set on it (rgba at full size unless told otherwise).
#pragma once

#include "StandIns/BlackmagicRaw/StandInJob.h"

class StandInFrame final : public RefCounted<IBlackmagicRawFrame> {
public:
    StandInFrame(StandInCodec* codec, std::shared_ptr<const SyntheticClip> clip, FrameRequest request);

    HRESULT GetFrameIndex(std::uint64_t* frameIndex) override;
    // E_INVALIDARG for a format or scale the stand-in cannot make.
    HRESULT SetResourceFormat(BlackmagicRawResourceFormat format) override;
    HRESULT SetResolutionScale(BlackmagicRawResolutionScale scale) override;
    HRESULT CreateJobDecodeAndProcessFrame(IBlackmagicRawJob** job) override;

private:
    StandInCodec* codec_;
    std::shared_ptr<const SyntheticClip> clip_;
    FrameRequest request_;
};
