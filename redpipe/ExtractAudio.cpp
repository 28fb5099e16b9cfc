#include "ExtractAudio.h"

#include "AlignedBuffer.h"
#include "DecodeGeometry.h"
#include "R3DSDK.h"
#include "ReplacingFile.h"
#include "Wav.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace redpipecore {

int RunExtractAudio(const CliArgs& args)
{
    R3DSDK::Clip clip(args.clipPath.c_str());
    if (!ClipOpened(clip, args.clipPath)) {
        return 1;
    }
    size_t maxBlockSize = 0;
    const size_t blocks = clip.AudioBlockCountAndSize(&maxBlockSize);
    const size_t channels = clip.AudioChannelCount();
    if (blocks == 0 || channels == 0 || maxBlockSize == 0) {
        std::fprintf(stderr, "[redpipe] clip has no audio (blocks=%zu channels=%zu)\n", blocks, channels);
        return 4;
    }
    // The header holds the bytes of one instant, 3 a channel, in 16 bits.
    if (channels > 0xFFFF / 3) {
        std::fprintf(stderr, "[redpipe] %zu audio channels do not fit a 24-bit WAV header (at most %d)\n", channels,
                     0xFFFF / 3);
        return 1;
    }
    unsigned rate = clip.MetadataItemAsInt("samplerate");
    if (rate == 0) {
        rate = 48000;
    }
    const unsigned long long samples = clip.AudioSampleCount();
    if (samples == 0) {
        std::fprintf(stderr, "[redpipe] AudioSampleCount() returned 0, aborting\n");
        return 1;
    }
    std::fprintf(stderr, "[redpipe] audio: %zu ch @ %u Hz, %llu samples/ch, %zu blocks (max %zu B)\n", channels, rate,
                 samples, blocks, maxBlockSize);

    AlignedBuffer block(maxBlockSize, 512);
    if (!block.valid()) {
        std::fprintf(stderr, "[redpipe] failed to allocate audio buffer\n");
        return 1;
    }
    ReplacingFile file(args.audioOutPath);
    if (!file.open()) {
        std::fprintf(stderr, "[redpipe] failed to open audio output '%s' for writing (%s)\n", args.audioOutPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    const auto wavChannels = static_cast<uint16_t>(channels);
    const auto header = wav::Bytes(wav::Make(rate, wavChannels, samples));
    if (!file.write(header.data(), header.size())) {
        std::fprintf(stderr, "[redpipe] short write on WAV header (%s)\n", std::strerror(errno));
        return 1;
    }

    std::vector<uint8_t> converted;
    unsigned long long totalBytes = 0, words = 0;
    bool stoppedEarly = false;
    for (size_t b = 0; b < blocks; ++b) {
        size_t size = maxBlockSize;
        const R3DSDK::DecodeStatus status = clip.DecodeAudioBlock(b, block.data(), &size);
        if (status != R3DSDK::DSDecodeOK) {
            std::fprintf(stderr, "[redpipe] DecodeAudioBlock(%zu) failed (status %d), stopping\n", b,
                         static_cast<int>(status));
            stoppedEarly = true;
            break;
        }
        // A size past the buffer would read beyond what the SDK could have written.
        if (size == 0 || size % 4 != 0 || size > maxBlockSize) {
            std::fprintf(stderr, "[redpipe] block %zu returned bad size %zu, stopping\n", b, size);
            stoppedEarly = true;
            break;
        }
        const size_t blockWords = size / 4;
        if (converted.size() < blockWords * 3) {
            converted.resize(blockWords * 3);
        }
        wav::ConvertSampleWords(block.data(), blockWords, converted.data());
        if (!file.write(converted.data(), blockWords * 3)) {
            std::fprintf(stderr, "[redpipe] short write on audio data block %zu (%s)\n", b, std::strerror(errno));
            return 1;
        }
        totalBytes += blockWords * 3;
        words += blockWords;
    }

    // A run that fails replaces nothing: a file that was at the path stays as it was. A
    // path where none was keeps what was decoded until the stop.
    const bool failed = totalBytes == 0 || stoppedEarly;
    if (failed && file.replacesAFile()) {
        std::fprintf(stderr, "[redpipe] audio stopped after %llu bytes; '%s' keeps the file that was there\n", totalBytes,
                     args.audioOutPath.c_str());
        return 1;
    }
    // The header promised what the clip announced; a file now tells what was written. A
    // pipe or a device cannot take it back: its reader has the first one already.
    const uint8_t pad = 0;
    const auto finalHeader = wav::Bytes(wav::MakeForDataBytes(rate, wavChannels, totalBytes));
    if ((totalBytes % 2 == 1 && !file.write(&pad, 1))
        || (file.seekable() && !file.writeAt(0, finalHeader.data(), finalHeader.size()))
        || !(failed ? file.keepPartial() : file.commit())) {
        std::fprintf(stderr, "[redpipe] failed to finish audio output '%s' (%s)\n", args.audioOutPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "[redpipe] wrote %llu audio bytes (%llu sample words) -> %s\n", totalBytes, words,
                 args.audioOutPath.c_str());
    return failed ? 1 : 0;
}

} // namespace redpipecore
