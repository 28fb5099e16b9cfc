// The static loader of the R3D SDK: loads the SDK's libraries from the folder given to
// InitializeSdk and forwards every call of R3DSDK.h to their entry points.
#include "R3DSDK.h"
#include "Libraries/StandInABI.h"

#include <algorithm>
#include <cmath>
#include <dlfcn.h>
#include <string>

namespace R3DSDK {

namespace {

// Turns a list entry into a null function pointer of the same name and signature, such as int
// (*r3dsi_decoder_open)(void* decoder). A new list entry therefore becomes a member here and is
// resolved below without further edits.
#define R3DSI_POINTER(result, name, parameters) result(*name) parameters = nullptr;

struct EntryPoints {
    R3DSI_R3D_ENTRY_POINTS(R3DSI_POINTER)
    R3DSI_DECODER_ENTRY_POINTS(R3DSI_POINTER)
    R3DSI_METAL_ENTRY_POINTS(R3DSI_POINTER)
};

// A null handle means that library is not open. The decoder and metal handles, and their entry
// points, stay null without OPTION_RED_METAL.
struct Loaded {
    void* r3d = nullptr;
    void* decoder = nullptr;
    void* metal = nullptr;
    EntryPoints entry;
};

Loaded loaded;
// Set only after every requested library is open and resolved. Neither this flag nor the table is
// locked, so starting and finishing the SDK must not overlap other calls.
bool started = false;

// Closes whatever is open, including the remains of a failed load, and clears the pointers into
// the closed libraries. Decoders have to be closed beforehand, as their worker threads run code
// from REDDecoder.so.
void unload()
{
    for (void* handle : {loaded.r3d, loaded.decoder, loaded.metal}) {
        if (handle) {
            dlclose(handle);
        }
    }
    loaded = {};
    started = false;
}

InitializeStatus openLibrary(const std::string& folder, const char* file, void*& handle)
{
    // RTLD_NOW reports unresolved symbols here and not at a first call. RTLD_LOCAL keeps the
    // libraries' identical names apart. The handle goes straight into the caller's slot, so
    // unload() can close it even if the version check then fails.
    handle = dlopen((folder + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return ISLibraryNotFound;
    }
    auto version = reinterpret_cast<int (*)()>(dlsym(handle, "r3dsi_abi_version"));
    if (!version) {
        return ISSymbolNotFound;
    }
    return version() == R3DSI_ABI_VERSION ? ISInitializeOK : ISLibraryVersionMismatch;
}

template <typename Function>
bool resolve(void* handle, const char* name, Function*& into)
{
    into = reinterpret_cast<Function*>(dlsym(handle, name));
    return into != nullptr;
}

// The lookup stands to the left of && so that it runs even after an earlier miss; good stays false
// once any symbol is missing.
#define R3DSI_RESOLVE(result, name, parameters) good = resolve(handle, #name, loaded.entry.name) && good;

InitializeStatus resolveR3d(void* handle)
{
    bool good = true;
    R3DSI_R3D_ENTRY_POINTS(R3DSI_RESOLVE)
    return good ? ISInitializeOK : ISSymbolNotFound;
}

InitializeStatus resolveDecoder(void* handle)
{
    bool good = true;
    R3DSI_DECODER_ENTRY_POINTS(R3DSI_RESOLVE)
    return good ? ISInitializeOK : ISSymbolNotFound;
}

InitializeStatus resolveMetal(void* handle)
{
    bool good = true;
    R3DSI_METAL_ENTRY_POINTS(R3DSI_RESOLVE)
    return good ? ISInitializeOK : ISSymbolNotFound;
}

// Opens and resolves the libraries one by one and stops at the first failure, leaving the earlier
// ones open for the caller to unload. Without OPTION_RED_METAL it ends after REDR3D.so.
InitializeStatus load(const std::string& folder, unsigned options)
{
    InitializeStatus status = openLibrary(folder, "REDR3D.so", loaded.r3d);
    if (status == ISInitializeOK) {
        status = resolveR3d(loaded.r3d);
    }
    if (status != ISInitializeOK || !(options & OPTION_RED_METAL)) {
        return status;
    }
    status = openLibrary(folder, "REDDecoder.so", loaded.decoder);
    if (status == ISInitializeOK) {
        status = resolveDecoder(loaded.decoder);
    }
    if (status != ISInitializeOK) {
        return status;
    }
    status = openLibrary(folder, "REDMetal.so", loaded.metal);
    if (status == ISInitializeOK) {
        status = resolveMetal(loaded.metal);
    }
    return status;
}

// Null until initialization succeeds and again after FinalizeSdk. Every forwarding call tests it,
// so objects that outlive the SDK do not jump into a closed library.
const EntryPoints* entry()
{
    return started ? &loaded.entry : nullptr;
}

} // namespace

// Either everything requested is loaded or nothing is: a failed load is undone, so the call can be
// repeated with another folder or other options. A second call after success changes nothing, not
// even to add the GPU libraries.
InitializeStatus InitializeSdk(const char* libraryFolder, unsigned options)
{
    if (started) {
        return ISAlreadyInitialized;
    }
    // A relative folder would be looked up from wherever the program happens to run.
    if (!libraryFolder || libraryFolder[0] != '/') {
        return ISLibraryPathNotAbsolute;
    }
    const InitializeStatus status = load(libraryFolder, options);
    if (status != ISInitializeOK) {
        unload();
        return status;
    }
    started = true;
    return ISInitializeOK;
}

void FinalizeSdk()
{
    unload();
}

// With the SDK started, the text lies inside REDR3D.so, so the pointer must not be used after
// FinalizeSdk.
const char* GetSdkVersion()
{
    return started ? loaded.entry.r3dsi_version() : "R3D SDK loader (no library loaded)";
}

// Forces each value into its range without needing a loaded library. A value that is not finite
// goes to the low bound, so an infinite kelvin becomes 1700, not 50000. Exposure and the CDL's
// third value per channel go to 0 instead, as their low bounds are negative and would change the
// picture strongly.
void ImageProcessingSettings::CheckBounds()
{
    const auto bound = [](float value, float low, float high) {
        // std::clamp passes NaN through, because every comparison with it is false, hence the
        // separate test.
        return std::isfinite(value) ? std::clamp(value, low, high) : low;
    };
    kelvin = bound(kelvin, 1700.0f, 50000.0f);
    exposure = std::isfinite(exposure) ? std::clamp(exposure, -7.0f, 7.0f) : 0.0f;
    iso = std::clamp(iso, 50, 25600);
    // The CDL array holds three values for each of three channels, then one more at index 9. For
    // channel 1 the slope is cdl[3] and the power cdl[4]; a power of 0 is raised to 0.1.
    for (int channel = 0; channel < 3; ++channel) {
        cdl[3 * channel] = bound(cdl[3 * channel], 0.0f, 4.0f);         // slope
        cdl[3 * channel + 1] = bound(cdl[3 * channel + 1], 0.1f, 4.0f); // power
        cdl[3 * channel + 2] = std::isfinite(cdl[3 * channel + 2]) ? std::clamp(cdl[3 * channel + 2], -1.0f, 1.0f) : 0.0f;
    }
    cdl[9] = bound(cdl[9], 0.0f, 4.0f);
}

// Without a started SDK the members keep their initial values. Otherwise the handle decides: a
// non-null one means loaded, whatever status was written.
Clip::Clip(const char* path)
{
    const EntryPoints* e = entry();
    if (!e) {
        return;
    }
    int status = LSFileNotFound;
    handle_ = e->r3dsi_clip_open(path, &status);
    status_ = handle_ ? LSClipLoaded : static_cast<LoadStatus>(status);
}

Clip::~Clip()
{
    if (handle_ && entry()) {
        entry()->r3dsi_clip_close(handle_);
    }
}

namespace {

// Gives all zeros for a clip that did not open or when the SDK is not running, so the getters
// below need no checks of their own. Each getter fetches the whole struct again.
R3dsiClipInfo info(void* handle)
{
    R3dsiClipInfo result{};
    if (handle && entry()) {
        entry()->r3dsi_clip_info(handle, &result);
    }
    return result;
}

} // namespace

size_t Clip::Width() const { return info(handle_).width; }
size_t Clip::Height() const { return info(handle_).height; }
size_t Clip::VideoFrameCount() const { return info(handle_).frames; }
float Clip::VideoAudioFramerate() const { return info(handle_).fps; }
bool Clip::RmdSidecarPresent() const { return info(handle_).rmdSidecar; }
bool Clip::Camera3DLutPresent() const { return info(handle_).cameraLut; }

// Leaves settings untouched when there is no open clip, so the caller's earlier values remain.
void Clip::GetDefaultImageProcessingSettings(ImageProcessingSettings& settings) const
{
    if (handle_ && entry()) {
        entry()->r3dsi_clip_settings(handle_, 1, &settings);
    }
}

void Clip::GetClipImageProcessingSettings(ImageProcessingSettings& settings) const
{
    if (handle_ && entry()) {
        entry()->r3dsi_clip_settings(handle_, 0, &settings);
    }
}

// A clip that failed to open also gives DSSdkNotInitialized, the same as a missing SDK.
DecodeStatus Clip::DecodeVideoFrame(size_t frame, const VideoDecodeJob& job) const
{
    if (!handle_ || !entry()) {
        return DSSdkNotInitialized;
    }
    return static_cast<DecodeStatus>(entry()->r3dsi_decode_video_frame(handle_, frame, &job));
}

size_t Clip::AudioBlockCountAndSize(size_t* maxBlockSize) const
{
    if (!handle_ || !entry()) {
        // The size is cleared too, so a caller that allocates from it does not use an old value.
        if (maxBlockSize) {
            *maxBlockSize = 0;
        }
        return 0;
    }
    return entry()->r3dsi_audio_blocks(handle_, maxBlockSize);
}

size_t Clip::AudioChannelCount() const
{
    return handle_ && entry() ? entry()->r3dsi_audio_channels(handle_) : 0;
}

unsigned long long Clip::AudioSampleCount() const
{
    return handle_ && entry() ? entry()->r3dsi_audio_samples(handle_) : 0;
}

unsigned int Clip::MetadataItemAsInt(const char* key) const
{
    return handle_ && entry() ? entry()->r3dsi_metadata_int(handle_, key) : 0;
}

DecodeStatus Clip::DecodeAudioBlock(size_t block, void* buffer, size_t* size) const
{
    if (!handle_ || !entry()) {
        return DSSdkNotInitialized;
    }
    return static_cast<DecodeStatus>(entry()->r3dsi_decode_audio_block(handle_, block, buffer, size));
}

namespace {

// The GPU libraries are loaded only with OPTION_RED_METAL.
const EntryPoints* gpuEntry()
{
    return entry() && loaded.decoder && loaded.metal ? entry() : nullptr;
}

} // namespace

// Without the GPU libraries the handle is not set, and the methods below answer
// DSSdkNotInitialized, or do nothing, on that basis.
GpuDecoder::GpuDecoder()
{
    if (gpuEntry()) {
        handle_ = gpuEntry()->r3dsi_decoder_create();
    }
}

GpuDecoder::~GpuDecoder()
{
    if (handle_ && gpuEntry()) {
        gpuEntry()->r3dsi_decoder_destroy(handle_);
    }
}

DecodeStatus GpuDecoder::Open()
{
    if (!handle_ || !gpuEntry()) {
        return DSSdkNotInitialized;
    }
    return static_cast<DecodeStatus>(gpuEntry()->r3dsi_decoder_open(handle_));
}

void GpuDecoder::Close()
{
    if (handle_ && gpuEntry()) {
        gpuEntry()->r3dsi_decoder_close(handle_);
    }
}

DecodeStatus GpuDecoder::DecodeSupportedForClip(const Clip& clip)
{
    if (!clip.handle_ || !gpuEntry()) {
        return DSSdkNotInitialized;
    }
    return static_cast<DecodeStatus>(gpuEntry()->r3dsi_decoder_supported(clip.handle_));
}

// 0 stands for failure: no open clip, no GPU libraries, an unknown mode or a size that overflows.
size_t GpuDecoder::GetSizeBufferNeeded(const AsyncDecompressJob& job)
{
    if (!job.clip || !job.clip->handle_ || !gpuEntry()) {
        return 0;
    }
    return gpuEntry()->r3dsi_decoder_size_needed(job.clip->handle_, &job);
}

// Only queues the job and returns. The library keeps the job's address and the clip's handle, so
// the job, its output buffer and the Clip must all live until the callback has run.
DecodeStatus GpuDecoder::DecodeForGpuSdk(AsyncDecompressJob& job)
{
    if (!handle_ || !gpuEntry()) {
        return DSSdkNotInitialized;
    }
    if (!job.clip || !job.clip->handle_) {
        return DSInvalidParameter;
    }
    return static_cast<DecodeStatus>(gpuEntry()->r3dsi_decoder_decode(handle_, job.clip->handle_, &job));
}

size_t DebayerMetalJob::ResultFrameSize(const DebayerMetalJob& job)
{
    return gpuEntry() ? gpuEntry()->r3dsi_metal_result_size(&job) : 0;
}

REDMetal::REDMetal(const EXT_METAL_API& api)
{
    if (gpuEntry()) {
        handle_ = gpuEntry()->r3dsi_metal_create(&api);
    }
}

REDMetal::~REDMetal()
{
    if (handle_ && gpuEntry()) {
        gpuEntry()->r3dsi_metal_destroy(handle_);
    }
}

// When the library cannot be reached, error is 0 and only the status tells of the failure.
DecodeStatus REDMetal::checkCompatibility(mtl::CommandQueue* queue, int& error)
{
    if (!handle_ || !gpuEntry()) {
        error = 0;
        return DSSdkNotInitialized;
    }
    return static_cast<DecodeStatus>(gpuEntry()->r3dsi_metal_check(handle_, queue, &error));
}

DebayerMetalJob* REDMetal::createDebayerJob()
{
    return handle_ && gpuEntry() ? gpuEntry()->r3dsi_metal_create_job(handle_) : nullptr;
}

// The job was allocated inside REDMetal.so and is deleted there too. Null is accepted and ignored.
void REDMetal::releaseDebayerJob(DebayerMetalJob* job)
{
    if (job && handle_ && gpuEntry()) {
        gpuEntry()->r3dsi_metal_release_job(handle_, job);
    }
}

// Blocks until the debayer work has completed. A null job is caught here and reported as
// DSSdkNotInitialized, because the library reads the job without testing it.
DecodeStatus REDMetal::process(mtl::CommandQueue* queue, DebayerMetalJob* job, int& error)
{
    if (!handle_ || !gpuEntry() || !job) {
        error = 0;
        return DSSdkNotInitialized;
    }
    return static_cast<DecodeStatus>(gpuEntry()->r3dsi_metal_process(handle_, queue, job, &error));
}

} // namespace R3DSDK
