#include "StreamMetal.h"

#include "AlignedBuffer.h"
#include "DecodeGeometry.h"
#include "Look.h"
#include "Metal.h"
#include "PixelFormats.h"
#include "R3DSDK.h"
#include "WriteAll.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

namespace redpipecore {

namespace {

// Shared with the SDK's decompress thread: the callback writes the status, then
// publishes the state (0 pending, 1 done, 2 failed) with release ordering.
struct CompletionWord {
    std::atomic<int32_t> state{0};
    int32_t status = 0;
};

void OnCpuDecompressDone(R3DSDK::AsyncDecompressJob* job, R3DSDK::DecodeStatus status)
{
    if (!job || !job->privateData) {
        return;
    }
    auto* word = static_cast<CompletionWord*>(job->privateData);
    word->status = status;
    word->state.store(status == R3DSDK::DSDecodeOK ? 1 : 2, std::memory_order_release);
    word->state.notify_one();
}

int32_t awaitCompletion(CompletionWord& word)
{
    for (;;) {
        const int32_t state = word.state.load(std::memory_order_acquire);
        if (state != 0) {
            return state;
        }
        word.state.wait(0, std::memory_order_acquire);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fillDebayerJob(R3DSDK::DebayerMetalJob& job, mtl::Buffer& raw, mtl::Buffer* output, size_t outputSize,
                    R3DSDK::VideoDecodeMode mode, const R3DSDK::ImageProcessingSettings& settings)
{
    job = R3DSDK::DebayerMetalJob{};
    job.rawHostMem = raw.contents();
    job.rawDeviceMem = &raw;
    job.outputDeviceMem = output;
    job.outputDeviceMemSize = outputSize;
    job.mode = mode;
    job.imageProcessingSettings = &settings;
    job.pixelType = R3DSDK::PixelType_16Bit_RGB_Interleaved;
}

} // namespace

bool GpuDevicePresent()
{
    return !mtl::CopyAllDevices().empty();
}

bool MetalProbe(std::string& reason)
{
    if (!GpuDevicePresent()) {
        reason = "no GPU device on this computer";
        return false;
    }
    const auto device = mtl::CreateSystemDefaultDevice();
    if (!device) {
        reason = "MTLCreateSystemDefaultDevice() returned nil";
        return false;
    }
    if (!device->newCommandQueue()) {
        reason = "newCommandQueue returned nil";
        return false;
    }
    return true;
}

int RunStreamMetal(const CliArgs& args)
{
    R3DSDK::Clip clip(args.clipPath.c_str());
    uint64_t w = 0, h = 0;
    if (!OpenForStreaming(clip, args.clipPath, args.factor, w, h)) {
        return 1;
    }
    if (!PictureBuffersFit(w, h)) {
        return 2;
    }
    const size_t frames = clip.VideoFrameCount();
    const R3DSDK::DecodeStatus supported = R3DSDK::GpuDecoder::DecodeSupportedForClip(clip);
    if (supported != R3DSDK::DSDecodeOK) {
        std::fprintf(stderr, "[redpipe] Metal: GpuDecoder::DecodeSupportedForClip() = %d (probably RED ONE / unsupported camera)\n",
                     static_cast<int>(supported));
        return -1;
    }
    const auto device = mtl::CreateSystemDefaultDevice();
    if (!device) {
        std::fprintf(stderr, "[redpipe] Metal: no default device\n");
        return -1;
    }
    const auto queue = device->newCommandQueue();
    if (!queue) {
        std::fprintf(stderr, "[redpipe] Metal: newCommandQueue returned nil\n");
        return -1;
    }
    const bool unified = device->hasUnifiedMemory();
    const mtl::ResourceOptions storage = unified ? mtl::ResourceStorageModeShared : mtl::ResourceStorageModeManaged;
    const std::string deviceName = device->name().empty() ? "<unknown>" : device->name();

    auto redMetal = std::make_unique<R3DSDK::REDMetal>(R3DSDK::EXT_METAL_API{});
    int error = 0;
    const R3DSDK::DecodeStatus compatible = redMetal->checkCompatibility(queue.get(), error);
    if (compatible != R3DSDK::DSDecodeOK) {
        std::fprintf(stderr, "[redpipe] Metal: REDMetal.checkCompatibility() failed (status=%d err=%d) on '%s'\n",
                     static_cast<int>(compatible), error, deviceName.c_str());
        return -1;
    }

    const std::string& format = args.pixelFormat;
    const size_t frameBytes = FrameBytesForFormat(format, w, h);
    const FrameRange range = ComputeFrameRange(args.startFrame, args.frameCount, frames);
    std::fprintf(stderr,
                 "[redpipe] using path=metal device='%s' storage=%s\n[redpipe] clip: %s\n[redpipe] full=%zux%zu  "
                 "decode=%zux%zu  factor=%d  fps=%.3f  frames[%zu..%zu)/%zu\n",
                 deviceName.c_str(), unified ? "shared (unified)" : "managed (discrete)", args.clipPath.c_str(),
                 clip.Width(), clip.Height(), static_cast<size_t>(w), static_cast<size_t>(h), args.factor,
                 clip.VideoAudioFramerate(), static_cast<size_t>(range.start), static_cast<size_t>(range.end), frames);

    R3DSDK::ImageProcessingSettings settings;
    PrepareIps(clip, args.look, settings, "metal");
    const R3DSDK::VideoDecodeMode mode = ResolveDecodeMode(args.factor);

    R3DSDK::AsyncDecompressJob sizeJob;
    sizeJob.clip = &clip;
    sizeJob.mode = mode;
    sizeJob.videoFrameNo = range.start;
    const size_t rawBufSize = R3DSDK::GpuDecoder::GetSizeBufferNeeded(sizeJob);
    if (rawBufSize == 0) {
        std::fprintf(stderr, "[redpipe] Metal: GpuDecoder::GetSizeBufferNeeded() returned 0\n");
        return -1;
    }
    const auto raw = device->newBuffer(rawBufSize, storage);
    if (!raw) {
        std::fprintf(stderr, "[redpipe] Metal: failed to allocate raw MTLBuffer (%zu bytes)\n", rawBufSize);
        return -1;
    }

    // The converters read a whole RGB16 picture from the debayer's buffer.
    const size_t pictureBytes = w * h * 6;
    size_t rgb16OutSize = 0;
    if (R3DSDK::DebayerMetalJob* query = redMetal->createDebayerJob()) {
        fillDebayerJob(*query, *raw, nullptr, 0, mode, settings);
        rgb16OutSize = R3DSDK::DebayerMetalJob::ResultFrameSize(*query);
        redMetal->releaseDebayerJob(query);
    }
    if (rgb16OutSize == 0) {
        rgb16OutSize = pictureBytes;
        std::fprintf(stderr,
                     "[redpipe] Metal: DebayerMetalJob::ResultFrameSize() returned 0 \u2014 using computed RGB16 size %zu "
                     "(=%zu*%zu*6) as fallback\n",
                     rgb16OutSize, static_cast<size_t>(w), static_cast<size_t>(h));
    } else if (rgb16OutSize < pictureBytes) {
        std::fprintf(stderr,
                     "[redpipe] Metal: DebayerMetalJob::ResultFrameSize() returned %zu, less than a %zux%zu RGB16 "
                     "picture (%zu bytes)\n",
                     rgb16OutSize, static_cast<size_t>(w), static_cast<size_t>(h), pictureBytes);
        return -1;
    }
    std::fprintf(stderr, "[redpipe] metal: rawBufSize=%zu  rgb16OutSize=%zu  outFrameBytes=%zu (%s)\n", rawBufSize,
                 rgb16OutSize, frameBytes, format.c_str());
    const auto rgb16 = device->newBuffer(rgb16OutSize, storage);
    if (!rgb16) {
        std::fprintf(stderr, "[redpipe] Metal: failed to allocate output MTLBuffer (%zu bytes)\n", rgb16OutSize);
        return -1;
    }

    AlignedBuffer output(frameBytes, 16);
    AlignedBuffer black(frameBytes, 16);
    if (!output.valid() || !black.valid()) {
        std::fprintf(stderr, "[redpipe] failed to allocate %zu-byte %s output buffer\n", frameBytes, format.c_str());
        return 2;
    }
    FillBlackFrame(format, w, h, black.data());

    R3DSDK::GpuDecoder decoder;
    const R3DSDK::DecodeStatus opened = decoder.Open();
    if (opened != R3DSDK::DSDecodeOK) {
        std::fprintf(stderr, "[redpipe] Metal: GpuDecoder::Open() failed (status %d)\n", static_cast<int>(opened));
        return -1;
    }
    const auto started = std::chrono::steady_clock::now();

    size_t ok = 0, fail = 0;
    bool refused = false;
    uint64_t lastLogged = 0;
    CompletionWord word;
    for (uint64_t i = range.start; i < range.end; ++i) {
        word.status = 0;
        word.state.store(0, std::memory_order_relaxed);
        R3DSDK::AsyncDecompressJob job;
        job.clip = &clip;
        job.mode = mode;
        job.videoFrameNo = i;
        job.outputBuffer = raw->contents();
        job.outputBufferSize = rawBufSize;
        job.callback = OnCpuDecompressDone;
        job.privateData = &word;

        const uint8_t* frame = black.data();
        const R3DSDK::DecodeStatus queued = decoder.DecodeForGpuSdk(job);
        if (queued != R3DSDK::DSDecodeOK) {
            std::fprintf(stderr, "[redpipe] frame %zu: DecodeForGpuSdk enq failed (status %d), writing black frame\n",
                         static_cast<size_t>(i), static_cast<int>(queued));
        } else if (awaitCompletion(word) == 2) {
            std::fprintf(stderr, "[redpipe] frame %zu: CPU decompress failed (status %d), writing black frame\n",
                         static_cast<size_t>(i), word.status);
        } else {
            if (!unified) {
                raw->didModifyRange(0, rawBufSize);
            }
            // The debayer may fill less than the whole picture: what it leaves out is
            // black, never a part of the frame before. The queue runs the clear first.
            const auto clear = queue->commandBuffer();
            clear->fillBuffer(rgb16, 0);
            clear->commit();
            R3DSDK::DebayerMetalJob* debayer = redMetal->createDebayerJob();
            R3DSDK::DecodeStatus processed = R3DSDK::DSOutOfMemory;
            error = 0;
            if (debayer) {
                fillDebayerJob(*debayer, *raw, rgb16.get(), rgb16OutSize, mode, settings);
                processed = redMetal->process(queue.get(), debayer, error);
            }
            if (processed != R3DSDK::DSDecodeOK) {
                std::fprintf(stderr, "[redpipe] frame %zu: REDMetal.process() failed (status=%d err=%d), writing black frame\n",
                             static_cast<size_t>(i), static_cast<int>(processed), error);
            } else {
                if (!unified) {
                    const auto commands = queue->commandBuffer();
                    commands->synchronizeResource(rgb16);
                    commands->commit();
                    commands->waitUntilCompleted();
                }
                Rgb16InterleavedToFormat(format, static_cast<const uint16_t*>(rgb16->contents()), w, h, output.data());
                frame = output.data();
            }
            redMetal->releaseDebayerJob(debayer);
        }

        const bool good = frame == output.data();
        if (!good) {
            ++fail;
        }
        const FrameWrite written = WriteFrame(frame, frameBytes, i);
        if (written == FrameWrite::ReaderGone) {
            std::fprintf(stderr, "[redpipe] stdout closed (consumer exited?), stopping after frame ok=%zu fail=%zu\n", ok,
                         fail);
            break;
        }
        if (written == FrameWrite::Refused) {
            refused = true;
            break;
        }
        if (good) {
            ++ok;
            if (i - lastLogged >= 24) {
                const double seconds = secondsSince(started);
                std::fprintf(stderr, "[redpipe] frame %zu/%zu (ok=%zu fail=%zu, %.1f fps)\n", static_cast<size_t>(i + 1),
                             static_cast<size_t>(range.end), ok, fail, seconds > 0 ? (ok + fail) / seconds : 0.0);
                lastLogged = i;
            }
        }
    }
    const double seconds = secondsSince(started);
    std::fprintf(stderr, "[redpipe] done: ok=%zu fail=%zu of %zu requested in %.2fs (%.1f fps)\n", ok, fail,
                 static_cast<size_t>(range.end - range.start), seconds, seconds > 0 ? (ok + fail) / seconds : 0.0);
    decoder.Close();
    return refused ? outputRefusedExit : ok == 0 ? 3 : 0;
}

} // namespace redpipecore
