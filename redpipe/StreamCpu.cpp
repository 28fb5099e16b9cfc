#include "StreamCpu.h"

#include "AlignedBuffer.h"
#include "DecodeGeometry.h"
#include "Look.h"
#include "PixelFormats.h"
#include "R3DSDK.h"
#include "WriteAll.h"

#include <cstdio>
#include <cstring>

namespace redpipecore {

int RunStreamCpu(const CliArgs& args)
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
    const std::string& format = args.pixelFormat;
    const bool bgra = FormatIsBgra(format);
    const size_t frameBytes = FrameBytesForFormat(format, w, h);

    const size_t decodeBytes = bgra ? frameBytes : w * h * 6;
    AlignedBuffer decode(decodeBytes, 16);
    if (!decode.valid()) {
        std::fprintf(stderr, bgra ? "[redpipe] failed to allocate %zu-byte BGRA decode buffer\n"
                                  : "[redpipe] failed to allocate %zu-byte RGB16 decode buffer\n",
                     decodeBytes);
        return 2;
    }
    AlignedBuffer converted(bgra ? 0 : frameBytes, 16);
    if (!converted.valid()) {
        std::fprintf(stderr, "[redpipe] failed to allocate %zu-byte %s output buffer\n", frameBytes, format.c_str());
        return 2;
    }
    AlignedBuffer black(frameBytes, 16);
    if (!black.valid()) {
        std::fprintf(stderr, "[redpipe] failed to allocate %zu-byte %s output buffer\n", frameBytes, format.c_str());
        return 2;
    }
    FillBlackFrame(format, w, h, black.data());

    const FrameRange range = ComputeFrameRange(args.startFrame, args.frameCount, frames);
    std::fprintf(stderr,
                 "[redpipe] using path=cpu\n[redpipe] clip: %s\n[redpipe] full=%zux%zu  decode=%zux%zu  factor=%d  "
                 "fps=%.3f  frames[%zu..%zu)/%zu\n",
                 args.clipPath.c_str(), clip.Width(), clip.Height(), static_cast<size_t>(w), static_cast<size_t>(h),
                 args.factor, clip.VideoAudioFramerate(), static_cast<size_t>(range.start),
                 static_cast<size_t>(range.end), frames);

    R3DSDK::ImageProcessingSettings settings;
    if (args.look) {
        PrepareIps(clip, true, settings, "cpu");
    } else {
        std::fprintf(stderr,
                     "[redpipe] look[cpu]: DISABLED (--no-look) \u2014 decoding raw camera negative; RMD %s be ignored\n",
                     clip.RmdSidecarPresent() ? "WILL" : "would");
    }

    R3DSDK::VideoDecodeJob job;
    job.mode = ResolveDecodeMode(args.factor);
    job.pixelType = bgra ? R3DSDK::PixelType_8Bit_BGRA_Interleaved : R3DSDK::PixelType_16Bit_RGB_Interleaved;
    job.outputBuffer = decode.data();
    job.outputBufferSize = decode.size();
    job.imageProcessing = args.look ? &settings : nullptr;

    size_t ok = 0, fail = 0;
    bool refused = false;
    bool goodFrameCut = false; // a frame decoded well that the consumer left before taking it all
    uint64_t lastLogged = 0;
    for (uint64_t i = range.start; i < range.end; ++i) {
        // The SDK may fill less than the whole picture: what it leaves out is black, never
        // a part of the frame before.
        if (bgra) {
            std::memcpy(decode.data(), black.data(), frameBytes);
        } else {
            std::memset(decode.data(), 0, decodeBytes);
        }
        const uint8_t* frame = nullptr;
        const R3DSDK::DecodeStatus status = clip.DecodeVideoFrame(i, job);
        const bool good = status == R3DSDK::DSDecodeOK;
        if (!good) {
            std::fprintf(stderr, "[redpipe] frame %zu decode failed (status %d), writing black frame\n",
                         static_cast<size_t>(i), static_cast<int>(status));
            ++fail;
            frame = black.data();
        } else if (bgra) {
            frame = decode.data();
        } else {
            Rgb16InterleavedToFormat(format, reinterpret_cast<const uint16_t*>(decode.data()), w, h, converted.data());
            frame = converted.data();
        }
        const FrameWrite written = WriteFrame(frame, frameBytes, i);
        if (written == FrameWrite::ReaderGone) {
            std::fprintf(stderr, "[redpipe] stdout closed at frame %zu (consumer exited?), stopping\n",
                         static_cast<size_t>(i));
            goodFrameCut = good;
            break;
        }
        if (written == FrameWrite::Refused) {
            refused = true;
            break;
        }
        // Only a frame the consumer got counts as decoded well.
        if (good) {
            ++ok;
        }
        if (i - lastLogged > 23) {
            std::fprintf(stderr, "[redpipe] frame %zu/%zu (ok=%zu fail=%zu)\n", static_cast<size_t>(i + 1),
                         static_cast<size_t>(range.end), ok, fail);
            lastLogged = i;
        }
    }
    std::fprintf(stderr, "[redpipe] done: ok=%zu fail=%zu of %zu requested\n", ok, fail,
                 static_cast<size_t>(range.end - range.start));
    // A consumer that leaves early does not change the status: a frame decoded well, even
    // one it left in the middle of, makes the run a success.
    return refused ? outputRefusedExit : ok == 0 && !goodFrameCut ? 3 : 0;
}

} // namespace redpipecore
