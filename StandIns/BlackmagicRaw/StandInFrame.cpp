/*
 * Holds the settings for turning one read frame into a picture, checks each as it arrives and
 * creates the processing job.
 */
#include "StandIns/BlackmagicRaw/StandInFrame.h"

#include "StandIns/BlackmagicRaw/SyntheticPicture.h"

StandInFrame::StandInFrame(StandInCodec* codec, std::shared_ptr<const SyntheticClip> clip, FrameRequest request)
    : codec_(codec), clip_(std::move(clip)), request_(request)
{
}

HRESULT StandInFrame::GetFrameIndex(std::uint64_t* frameIndex)
{
    if (!frameIndex)
        return E_POINTER;
    *frameIndex = request_.frameIndex;
    return S_OK;
}

HRESULT StandInFrame::SetResourceFormat(BlackmagicRawResourceFormat format)
{
    // A 1 by 1 picture serves as a probe: zero bytes marks an unsupported format.
    if (SyntheticPicture::byteCount(format, 1, 1) == 0)
        return E_INVALIDARG;
    request_.format = format;
    return S_OK;
}

HRESULT StandInFrame::SetResolutionScale(BlackmagicRawResolutionScale scale)
{
    // A supported scale must leave at least one pixel of a 1 by 1 picture, or it would be refused.
    if (SyntheticPicture::scaledSize(1, 1, scale).width == 0)
        return E_INVALIDARG;
    request_.scale = scale;
    return S_OK;
}

// The job copies the settings, so later changes do not reach it.
HRESULT StandInFrame::CreateJobDecodeAndProcessFrame(IBlackmagicRawJob** job)
{
    if (!job)
        return E_POINTER;
    *job = new StandInJob(codec_, clip_, request_, StandInJob::Kind::decodeAndProcess);
    return S_OK;
}
