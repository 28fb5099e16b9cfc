/*
 * Opens clips and carries jobs from submit through the worker pool to the callback. A lock-guarded
 * count rises before a job is posted and falls after its callback returned; FlushJobs and the
 * destructor sleep until it is zero. A callback must be set before jobs are submitted.
 */
#include "StandIns/BlackmagicRaw/StandInCodec.h"

#include "StandIns/BlackmagicRaw/StandInClip.h"
#include "StandIns/BlackmagicRaw/StandInJob.h"

#include <algorithm>
#include <thread>

namespace {

unsigned workerCount()
{
    // hardware_concurrency may return 0 when unknown; at least two workers let other jobs pass a
    // slow one.
    return std::clamp(std::thread::hardware_concurrency(), 2u, 16u);
}

} // namespace

StandInCodec::StandInCodec() : pool_(workerCount()) {}

StandInCodec::~StandInCodec()
{
    FlushJobs();
}

HRESULT StandInCodec::OpenClip(const char* fileName, IBlackmagicRawClip** clip)
{
    if (!fileName || !clip)
        return E_POINTER;
    auto description = SyntheticClip::read(fileName);
    if (!description)
        return E_FAIL;
    *clip = new StandInClip(this, std::make_shared<const SyntheticClip>(std::move(*description)));
    return S_OK;
}

HRESULT StandInCodec::SetCallback(IBlackmagicRawCallback* callback)
{
    callback_ = callback;
    return S_OK;
}

HRESULT StandInCodec::FlushJobs()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return outstanding_ == 0; });
    return S_OK;
}

HRESULT StandInCodec::submit(StandInJob* job)
{
    IBlackmagicRawCallback* callback = callback_;
    if (!callback)
        return E_FAIL;
    job->AddRef();
    {
        // Counted before posting, since a quick worker could otherwise lower the count below zero.
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }
    pool_.post([this, job, callback] {
        job->run(*callback);
        job->Release();
        // A follow-up job submitted by the callback is already counted here, so a flush covers
        // both.
        jobFinished();
    });
    return S_OK;
}

void StandInCodec::jobFinished()
{
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0)
        idle_.notify_all();
}
