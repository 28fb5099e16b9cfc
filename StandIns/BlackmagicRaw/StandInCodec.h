// The stand-in codec: opens synthetic clips and runs their jobs on a worker pool, calling
// the program's callback from the workers. It counts the jobs between Submit and the
// return of their callback, which is what FlushJobs and the destructor wait for.
#pragma once

#include "StandIns/BlackmagicRaw/RefCounted.h"
#include "StandIns/BlackmagicRaw/StandInProcessedImage.h"
#include "StandIns/BlackmagicRaw/WorkerPool.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

class StandInJob;

class StandInCodec final : public RefCounted<IBlackmagicRaw> {
public:
    StandInCodec();

    HRESULT OpenClip(const char* fileName, IBlackmagicRawClip** clip) override;
    HRESULT SetCallback(IBlackmagicRawCallback* callback) override;
    HRESULT FlushJobs() override;

    // Queues a job; it keeps a reference to itself until its callback has returned.
    HRESULT submit(StandInJob* job);
    const std::shared_ptr<ResourceBuffers>& buffers() const { return buffers_; }

private:
    ~StandInCodec() override;
    void jobFinished();

    std::atomic<IBlackmagicRawCallback*> callback_{nullptr};
    std::shared_ptr<ResourceBuffers> buffers_ = std::make_shared<ResourceBuffers>();
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t outstanding_ = 0;
    WorkerPool pool_; // last, so its threads stop before the rest goes
};
