// The entry points of the three stand-in SDK libraries, as the static loader resolves
// them with dlsym. Each list is an X-macro of (result, name, parameters). Every library
// also exports r3dsi_abi_version, which must equal R3DSI_ABI_VERSION of the loader that
// loads it.
#pragma once

#include "R3DSDK.h"

#include <cstddef>

// The loader compares this for equality. C symbols carry no parameter types, so dlsym would still
// find an entry point whose signature or struct layout had changed; raising this number is what
// makes such a mismatch show.
#define R3DSI_ABI_VERSION 1
// Keeps the symbol visible to dlsym even when a library is built with hidden visibility by
// default.
#define R3DSI_EXPORT __attribute__((visibility("default")))

// Crosses the library boundary by pointer, so loader and library must agree on its layout.
// REDR3D.so fills it with a positional initializer: reordering the fields here means reordering
// them there too.
struct R3dsiClipInfo {
    size_t width;
    size_t height;
    size_t frames;
    float fps;
    bool rmdSidecar;
    bool cameraLut;
};

// REDR3D.so: clips, CPU decode, audio.
#define R3DSI_R3D_ENTRY_POINTS(X)                                                              \
    X(const char*, r3dsi_version, ())                                                          \
    X(void*, r3dsi_clip_open, (const char* path, int* status))                                 \
    X(void, r3dsi_clip_close, (void* clip))                                                    \
    X(void, r3dsi_clip_info, (void* clip, R3dsiClipInfo* info))                                \
    X(void, r3dsi_clip_settings, (void* clip, int defaults, R3DSDK::ImageProcessingSettings* settings)) \
    X(int, r3dsi_decode_video_frame, (void* clip, size_t frame, const R3DSDK::VideoDecodeJob* job))    \
    X(size_t, r3dsi_audio_blocks, (void* clip, size_t* maxBlockSize))                          \
    X(size_t, r3dsi_audio_channels, (void* clip))                                              \
    X(unsigned long long, r3dsi_audio_samples, (void* clip))                                   \
    X(unsigned, r3dsi_metadata_int, (void* clip, const char* key))                             \
    X(int, r3dsi_decode_audio_block, (void* clip, size_t block, void* buffer, size_t* size))

// REDDecoder.so: the asynchronous decompress worker.
#define R3DSI_DECODER_ENTRY_POINTS(X)                                                          \
    X(void*, r3dsi_decoder_create, ())                                                         \
    X(void, r3dsi_decoder_destroy, (void* decoder))                                            \
    X(int, r3dsi_decoder_open, (void* decoder))                                                \
    X(void, r3dsi_decoder_close, (void* decoder))                                              \
    X(int, r3dsi_decoder_supported, (void* clip))                                              \
    X(size_t, r3dsi_decoder_size_needed, (void* clip, const R3DSDK::AsyncDecompressJob* job))  \
    X(int, r3dsi_decoder_decode, (void* decoder, void* clip, R3DSDK::AsyncDecompressJob* job))

// REDMetal.so: the GPU debayer.
#define R3DSI_METAL_ENTRY_POINTS(X)                                                            \
    X(void*, r3dsi_metal_create, (const R3DSDK::EXT_METAL_API* api))                           \
    X(void, r3dsi_metal_destroy, (void* metal))                                                \
    X(int, r3dsi_metal_check, (void* metal, mtl::CommandQueue* queue, int* error))             \
    X(R3DSDK::DebayerMetalJob*, r3dsi_metal_create_job, (void* metal))                         \
    X(void, r3dsi_metal_release_job, (void* metal, R3DSDK::DebayerMetalJob* job))              \
    X(size_t, r3dsi_metal_result_size, (const R3DSDK::DebayerMetalJob* job))                   \
    X(int, r3dsi_metal_process, (void* metal, mtl::CommandQueue* queue, R3DSDK::DebayerMetalJob* job, int* error))

// Turns a list entry into an exported prototype, so (int, r3dsi_decoder_open, (void* decoder))
// becomes a declaration of that function. The libraries expand their list inside extern "C" ahead
// of the definitions, which gives those C linkage and default visibility and lets the compiler
// reject a definition whose parameters differ from the list.
#define R3DSI_DECLARE(result, name, parameters) R3DSI_EXPORT result name parameters;
extern "C" {
// Kept out of the lists because the loader looks it up first, before it trusts the library enough
// to resolve the rest. All three libraries export the same name, so it has to be looked up through
// each library's own handle.
R3DSI_EXPORT int r3dsi_abi_version();
}
