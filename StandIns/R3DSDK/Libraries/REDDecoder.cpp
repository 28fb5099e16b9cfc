// REDDecoder.so of the stand-in SDK: decompresses raw frames for the GPU debayer on a
// worker thread and reports each through the job's callback, on that thread.
#include "ClipModel.h"
#include "StandInABI.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

using namespace R3DSDK;
using r3dstandin::ClipModel;

namespace {

// One queued decode, held as pointers to the caller's clip and job. Neither is copied, so both
// must stay alive and unchanged until the job's callback has run.
struct Work {
    const ClipModel* clip;
    AsyncDecompressJob* job;
};

// A single worker thread serves a first-in, first-out queue, so jobs finish in the order they were
// queued and callbacks never overlap. It can be opened again after a close.
class Decoder {
public:
    ~Decoder() { close(); }

    // Does nothing when the worker already runs. After a close the joined thread is no longer
    // joinable, so stopping_ is cleared before a new one starts; left set, it would make the new
    // worker return as soon as it found the queue empty.
    DecodeStatus open()
    {
        if (r3dstandin::faultRequested("decoder-open")) {
            return DSOutOfMemory;
        }
        std::lock_guard lock(mutex_);
        if (!worker_.joinable()) {
            stopping_ = false;
            worker_ = std::thread([this] { run(); });
        }
        return DSDecodeOK;
    }

    // Lets the worker finish what is already queued, callbacks included, then joins it. It must
    // not be called from a callback, because the worker would then be joining itself. A second
    // call finds nothing to join.
    void close()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // Joined after the lock is released: run() takes the mutex again after each job and could
        // not finish if it were still held here.
        if (worker_.joinable()) {
            worker_.join();
        }
    }

    DecodeStatus queue(const ClipModel& clip, AsyncDecompressJob& job)
    {
        std::lock_guard lock(mutex_);
        // Refuses work once a close has begun, so the queue the worker is draining cannot grow.
        if (!worker_.joinable() || stopping_) {
            return DSNotOpen;
        }
        pending_.push_back({&clip, &job});
        changed_.notify_all();
        return DSDecodeOK;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            // The wait ends on a stop or on new work. Testing the queue rather than stopping_
            // means that a stop with two jobs pending still runs both before the thread returns.
            if (pending_.empty()) {
                return;
            }
            const Work work = pending_.front();
            pending_.pop_front();
            // Decoding and the callback run unlocked, so other threads can queue meanwhile and a
            // callback may itself queue the next job.
            lock.unlock();
            const DecodeStatus status = decompress(*work.clip, *work.job);
            work.job->callback(work.job, status);
            lock.lock();
        }
    }

    // Checks the job on the worker, so a bad mode, a small buffer or a frame past the end reaches
    // the caller through the callback and not as the result of queueing.
    static DecodeStatus decompress(const ClipModel& clip, AsyncDecompressJob& job)
    {
        size_t width = 0, height = 0;
        if (!r3dstandin::decodeSize(clip, job.mode, width, height)) {
            return DSInvalidParameter;
        }
        const size_t rawBytes = r3dstandin::rawFrameBytes(width, height);
        // A zero size means the byte count overflowed and has to be refused by itself, since any
        // buffer size would pass the comparison with 0.
        if (rawBytes == 0 || !job.outputBuffer || job.outputBufferSize < rawBytes) {
            return DSOutputBufferInvalid;
        }
        if (job.videoFrameNo >= clip.frames) {
            return DSRequestOutOfRange;
        }
        if (clip.failDecode.count(job.videoFrameNo)) {
            return DSDecodeFailed;
        }
        r3dstandin::RawFrameHeader header{};
        header.magic = r3dstandin::rawFrameMagic;
        // A failing debayer or a short fill is only marked here. The decompress still succeeds
        // with a full picture, and the debayer acts on the flags when it reads the header.
        header.flags = (clip.failDebayer.count(job.videoFrameNo) ? r3dstandin::rawFlagFailDebayer : 0)
            | (clip.shortFill.count(job.videoFrameNo) ? r3dstandin::rawFlagShortFill : 0);
        header.frame = job.videoFrameNo;
        header.width = width;
        header.height = height;
        // The debayer gets no clip, so the settings it needs for a job without its own travel in
        // the header.
        header.withoutSettings = r3dstandin::effectiveSettings(clip, nullptr);
        auto* out = static_cast<std::byte*>(job.outputBuffer);
        std::memcpy(out, &header, sizeof header);
        r3dstandin::renderBaseline(job.videoFrameNo, width, height, reinterpret_cast<uint16_t*>(out + sizeof header));
        return DSDecodeOK;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Work> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace

extern "C" {
R3DSI_DECODER_ENTRY_POINTS(R3DSI_DECLARE)

int r3dsi_abi_version()
{
    return R3DSI_ABI_VERSION;
}

void* r3dsi_decoder_create()
{
    return new Decoder;
}

void r3dsi_decoder_destroy(void* decoder)
{
    delete static_cast<Decoder*>(decoder);
}

int r3dsi_decoder_open(void* decoder)
{
    return static_cast<Decoder*>(decoder)->open();
}

void r3dsi_decoder_close(void* decoder)
{
    static_cast<Decoder*>(decoder)->close();
}

int r3dsi_decoder_supported(void* clip)
{
    return static_cast<ClipModel*>(clip)->gpuUnsupported ? DSUnsupportedClip : DSDecodeOK;
}

size_t r3dsi_decoder_size_needed(void* handle, const AsyncDecompressJob* job)
{
    size_t width = 0, height = 0;
    if (!r3dstandin::decodeSize(*static_cast<ClipModel*>(handle), job->mode, width, height)) {
        return 0;
    }
    return r3dstandin::rawFrameBytes(width, height);
}

// A refusal here means the callback will not run; after DSDecodeOK it runs once, with the decode's
// own status.
int r3dsi_decoder_decode(void* decoder, void* clip, AsyncDecompressJob* job)
{
    const auto& model = *static_cast<ClipModel*>(clip);
    if (!job->callback) {
        return DSInvalidParameter;
    }
    if (model.failQueue.count(job->videoFrameNo)) {
        return DSOutOfMemory;
    }
    return static_cast<Decoder*>(decoder)->queue(model, *job);
}
}
