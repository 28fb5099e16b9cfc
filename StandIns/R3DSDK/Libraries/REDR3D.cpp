// REDR3D.so of the stand-in SDK: clips, synchronous CPU decodes and audio.
#include "ClipModel.h"
#include "StandInABI.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace R3DSDK;
using r3dstandin::ClipModel;

extern "C" {
R3DSI_R3D_ENTRY_POINTS(R3DSI_DECLARE)

int r3dsi_abi_version()
{
#ifdef R3DSI_BUILD_ABI_VERSION
    // A build can define this macro to report another version, which makes the loader turn the
    // library away with ISLibraryVersionMismatch.
    return R3DSI_BUILD_ABI_VERSION;
#else
    return R3DSI_ABI_VERSION;
#endif
}

const char* r3dsi_version()
{
    return "Orvo R3D SDK stand-in 1.0";
}

// The returned pointer owns the ClipModel and must go back to r3dsi_clip_close. A null path
// becomes an empty one, since a std::string cannot be built from null. On failure the result is
// null and the status tells why.
void* r3dsi_clip_open(const char* path, int* status)
{
    LoadStatus load = LSFileNotFound;
    auto clip = r3dstandin::loadClip(path ? path : "", load);
    *status = load;
    return clip.release();
}

void r3dsi_clip_close(void* clip)
{
    delete static_cast<ClipModel*>(clip);
}

void r3dsi_clip_info(void* handle, R3dsiClipInfo* info)
{
    const auto& clip = *static_cast<ClipModel*>(handle);
    *info = {clip.width, clip.height, clip.frames, clip.fps, clip.rmdSidecar, clip.cameraLut};
}

// Nonzero selects the settings with the sidecar applied, zero the look as recorded in the clip.
void r3dsi_clip_settings(void* handle, int defaults, ImageProcessingSettings* settings)
{
    const auto& clip = *static_cast<ClipModel*>(handle);
    *settings = defaults ? clip.defaults : clip.recorded;
}

// Decodes on the calling thread in one pass: check the job, render the baseline, develop it, then
// copy it out in the requested pixel type. Nothing is written to the output buffer unless every
// check passes.
int r3dsi_decode_video_frame(void* handle, size_t frame, const VideoDecodeJob* job)
{
    const auto& clip = *static_cast<ClipModel*>(handle);
    size_t width = 0, height = 0;
    const bool bgra = job->pixelType == PixelType_8Bit_BGRA_Interleaved;
    if (!r3dstandin::decodeSize(clip, job->mode, width, height)
        || (!bgra && job->pixelType != PixelType_16Bit_RGB_Interleaved) || width == 0 || height == 0) {
        return DSInvalidParameter;
    }
    // BGRA takes 4 bytes a pixel and RGB16 takes 6. The buffer must hold the full picture even for
    // a frame that will be filled short, and must start on a 16-byte boundary.
    const auto needed = r3dstandin::checkedProduct({width, height, bgra ? size_t{4} : size_t{6}});
    if (!needed || !job->outputBuffer || job->outputBufferSize < *needed
        || reinterpret_cast<uintptr_t>(job->outputBuffer) % 16 != 0) {
        return DSOutputBufferInvalid;
    }
    if (frame >= clip.frames) {
        return DSRequestOutOfRange;
    }
    if (clip.failDecode.count(frame)) {
        return DSDecodeFailed;
    }
    // Cannot overflow: the checked product above used 4 or 6 as its last factor, and both exceed
    // 3.
    uint16_t* picture = r3dstandin::reusedPicture(width * height * 3);
    if (!picture) {
        return DSOutOfMemory;
    }
    r3dstandin::renderBaseline(frame, width, height, picture);
    r3dstandin::applyLook(r3dstandin::effectiveSettings(clip, job->imageProcessing), width, height, picture);
    // A short fill still reports DSDecodeOK; the bottom rows simply keep the buffer's earlier
    // contents.
    const size_t rows = clip.shortFill.count(frame) ? r3dstandin::shortFillRows(height) : height;
    if (!bgra) {
        std::memcpy(job->outputBuffer, picture, rows * width * 6);
        return DSDecodeOK;
    }
    auto* out = static_cast<uint8_t*>(job->outputBuffer);
    for (size_t i = 0; i < rows * width; ++i) {
        // Keeps the high byte of each 16-bit sample, so 0x1234 becomes 0x12, and reverses the
        // channel order: the source has red first, the output blue first. Alpha is opaque.
        out[4 * i] = static_cast<uint8_t>(picture[3 * i + 2] >> 8);
        out[4 * i + 1] = static_cast<uint8_t>(picture[3 * i + 1] >> 8);
        out[4 * i + 2] = static_cast<uint8_t>(picture[3 * i] >> 8);
        out[4 * i + 3] = 255;
    }
    return DSDecodeOK;
}

// The size is optional and is set to 0 for a clip without blocks.
size_t r3dsi_audio_blocks(void* handle, size_t* maxBlockSize)
{
    const auto& clip = *static_cast<ClipModel*>(handle);
    const size_t blocks = r3dstandin::audioBlockCount(clip);
    if (maxBlockSize) {
        *maxBlockSize = blocks ? r3dstandin::audioBlockBytes(clip) : 0;
    }
    return blocks;
}

size_t r3dsi_audio_channels(void* handle)
{
    return static_cast<ClipModel*>(handle)->audioChannels;
}

unsigned long long r3dsi_audio_samples(void* handle)
{
    return static_cast<ClipModel*>(handle)->audioSamples;
}

// Only "samplerate" is known. Any other key, a null key and a clip without a rate all give 0.
unsigned r3dsi_metadata_int(void* handle, const char* key)
{
    const auto& clip = *static_cast<ClipModel*>(handle);
    return key && std::strcmp(key, "samplerate") == 0 ? clip.sampleRate : 0;
}

// On entry size holds the buffer's capacity, on success the bytes delivered. The buffer must start
// on a 512-byte boundary. Samples are interleaved by channel, 4 bytes each.
int r3dsi_decode_audio_block(void* handle, size_t block, void* buffer, size_t* size)
{
    const auto& clip = *static_cast<ClipModel*>(handle);
    if (block >= r3dstandin::audioBlockCount(clip)) {
        return DSRequestOutOfRange;
    }
    const unsigned long long first = static_cast<unsigned long long>(block) * clip.audioBlockInstants;
    // The last block may be shorter. With 1000 instants a block and 2500 delivered, block 2 starts
    // at 2000 and holds min(1000, 500) = 500. The subtraction is unsigned, so the block range has
    // to be checked first.
    const auto instants = std::min<unsigned long long>(clip.audioBlockInstants, clip.audioDelivered - first);
    const auto bytes = r3dstandin::checkedProduct({static_cast<size_t>(instants), clip.audioChannels, 4});
    if (!bytes || !buffer || !size || *size < *bytes || reinterpret_cast<uintptr_t>(buffer) % 512 != 0) {
        return DSOutputBufferInvalid;
    }
    if (clip.failAudioBlock.count(block)) {
        return DSDecodeFailed;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    for (unsigned long long n = 0; n < instants; ++n) {
        for (size_t c = 0; c < clip.audioChannels; ++c) {
            const uint32_t word = r3dstandin::audioWord(first + n, c);
            // Written byte by byte to store each word big-endian whatever the host's byte order.
            out[0] = static_cast<uint8_t>(word >> 24);
            out[1] = static_cast<uint8_t>(word >> 16);
            out[2] = static_cast<uint8_t>(word >> 8);
            out[3] = static_cast<uint8_t>(word);
            out += 4;
        }
    }
    *size = clip.badAudioBlock.count(block) && *bytes > 2 ? *bytes - 2 : *bytes;
    return DSDecodeOK;
}
}
