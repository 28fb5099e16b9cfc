/*
 * Answers questions about an open clip from its description and creates the read jobs of single
 * frames. Each job shares ownership of the description, so it can still run after the clip is
 * released.
 */
#include "StandIns/BlackmagicRaw/StandInClip.h"

#include "StandIns/BlackmagicRaw/StandInJob.h"

StandInClip::StandInClip(StandInCodec* codec, std::shared_ptr<const SyntheticClip> description)
    : codec_(codec), description_(std::move(description))
{
}

HRESULT StandInClip::GetFrameCount(std::uint64_t* frameCount)
{
    if (!frameCount)
        return E_POINTER;
    *frameCount = description_->frameCount;
    return S_OK;
}

HRESULT StandInClip::GetFrameRate(float* frameRate)
{
    if (!frameRate)
        return E_POINTER;
    *frameRate = description_->frameRate;
    return S_OK;
}

HRESULT StandInClip::CreateJobReadFrame(std::uint64_t frameIndex, IBlackmagicRawJob** job)
{
    if (!job)
        return E_POINTER;
    // With 10 frames, index 9 is accepted and 10 is refused.
    if (frameIndex >= description_->frameCount)
        return E_INVALIDARG;
    *job = new StandInJob(codec_, description_, FrameRequest{frameIndex});
    return S_OK;
}
