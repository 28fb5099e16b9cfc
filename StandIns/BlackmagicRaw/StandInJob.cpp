/*
 * Runs one job on a worker and ends it in one callback, whether it succeeds or fails. A read job
 * yields a frame, and that frame can create a second job, which renders the picture. Faults come
 * from the clip's description: listed frames fail to read, fail to process or are slow to process.
 */
#include "StandIns/BlackmagicRaw/StandInJob.h"

#include "StandIns/BlackmagicRaw/StandInCodec.h"
#include "StandIns/BlackmagicRaw/StandInFrame.h"
#include "StandIns/BlackmagicRaw/StandInProcessedImage.h"
#include "StandIns/BlackmagicRaw/SyntheticPicture.h"

#include <chrono>
#include <new>
#include <thread>

StandInJob::StandInJob(StandInCodec* codec, std::shared_ptr<const SyntheticClip> clip, FrameRequest request,
                       Kind kind)
    : codec_(codec), clip_(std::move(clip)), request_(request), kind_(kind)
{
}

HRESULT StandInJob::Submit()
{
    // The exchange lets just one of several simultaneous calls through.
    if (submitted_.exchange(true))
        return E_FAIL;
    // After a success no member is touched, since the callback may already have run and dropped
    // the last reference. After a refusal the flag is cleared, so the job can be submitted again
    // once a callback is set.
    const HRESULT result = codec_->submit(this);
    if (result != S_OK)
        submitted_ = false;
    return result;
}

HRESULT StandInJob::SetUserData(void* userData)
{
    userData_ = userData;
    return S_OK;
}

HRESULT StandInJob::GetUserData(void** userData)
{
    if (!userData)
        return E_POINTER;
    *userData = userData_;
    return S_OK;
}

void StandInJob::run(IBlackmagicRawCallback& callback)
{
    if (kind_ == Kind::read)
        read(callback);
    else
        decodeAndProcess(callback);
}

void StandInJob::read(IBlackmagicRawCallback& callback)
{
    if (clip_->failedReads.count(request_.frameIndex)) {
        callback.ReadComplete(this, E_FAIL, nullptr);
        return;
    }
    auto* frame = new StandInFrame(codec_, clip_, request_);
    callback.ReadComplete(this, S_OK, frame);
    // The frame lives on only if the callback took a reference.
    frame->Release();
}

void StandInJob::decodeAndProcess(IBlackmagicRawCallback& callback)
{
    if (clip_->slowFrames.count(request_.frameIndex))
        std::this_thread::sleep_for(std::chrono::microseconds(clip_->slowMicroseconds));
    const auto size = SyntheticPicture::scaledSize(clip_->width, clip_->height, request_.scale);
    const auto bytes = SyntheticPicture::byteCount(request_.format, size.width, size.height);
    if (clip_->failedProcessing.count(request_.frameIndex) || bytes == 0) {
        callback.ProcessComplete(this, E_FAIL, nullptr);
        return;
    }
    StandInProcessedImage* image = nullptr;
    // Both the image object and its pixel buffer can run out of memory here; the job must still
    // end in a callback.
    try {
        image = new StandInProcessedImage(codec_->buffers(), size.width, size.height, request_.format, bytes);
    } catch (const std::bad_alloc&) {
        callback.ProcessComplete(this, E_OUTOFMEMORY, nullptr);
        return;
    }
    SyntheticPicture::render(request_.frameIndex, request_.format, size.width, size.height, image->data());
    callback.ProcessComplete(this, S_OK, image);
    image->Release();
}
