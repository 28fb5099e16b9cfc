// The RED R3D SDK as redpipe uses it: starting and finishing the SDK, clips, their look
// settings, synchronous CPU decodes, audio blocks, the asynchronous decompress for the
// GPU path and the GPU debayer.
//
// Everything here is implemented by a static loader linked into the program. InitializeSdk
// loads the SDK's three libraries from one folder at run time (REDR3D.so: clips, CPU
// decode and audio; REDDecoder.so: the asynchronous decompress worker; REDMetal.so: the
// GPU debayer) and every other call forwards to them. Calls other than InitializeSdk,
// FinalizeSdk and GetSdkVersion are made between a successful start and FinalizeSdk, from
// any one thread at a time, except where a call says otherwise. Every status is 0 on
// success.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mtl {
class Buffer;
class CommandQueue;
} // namespace mtl

namespace R3DSDK {

// Option bits of InitializeSdk. The R3D library is always loaded.
enum InitializeOptions : unsigned {
    OPTION_RED_NONE = 0,
    OPTION_RED_METAL = 8, // also load REDDecoder.so and REDMetal.so for the GPU path
};

enum InitializeStatus {
    ISInitializeOK = 0,
    ISLibraryPathNotAbsolute = 1, // the folder is empty or relative: nothing is loaded from the current folder
    ISLibraryNotFound = 2,        // a library file is missing or cannot be loaded
    ISSymbolNotFound = 3,         // a library lacks an entry point
    ISLibraryVersionMismatch = 4, // a library was built for another version of this loader
    ISAlreadyInitialized = 5,
};

// Starts the SDK with the libraries of `libraryFolder` (an absolute path). On failure
// nothing stays loaded; FinalizeSdk may still be called.
InitializeStatus InitializeSdk(const char* libraryFolder, unsigned options);
// Unloads the libraries; harmless when the SDK is not started.
void FinalizeSdk();
// The version of the loaded R3D library, or of the loader when none is loaded.
const char* GetSdkVersion();

enum LoadStatus {
    LSClipLoaded = 0,
    LSFileNotFound = 1,
    LSNotAnR3DFile = 2,
    LSSdkNotInitialized = 3,
    LSOutOfMemory = 4,
};

enum DecodeStatus {
    DSDecodeOK = 0,
    DSOutputBufferInvalid = 1,  // null, too small or not 16-byte aligned
    DSRequestOutOfRange = 2,    // frame or block index past the end
    DSInvalidParameter = 3,     // unknown decode mode or pixel type
    DSDecodeFailed = 4,         // the frame or block is damaged
    DSSdkNotInitialized = 5,
    DSUnsupportedClip = 6,
    DSNotOpen = 7,              // the GPU decoder is not open
    DSOutOfMemory = 8,
};

// Decode resolutions; the value is the mode's four-character code.
enum VideoDecodeMode : uint32_t {
    DECODE_FULL_RES_PREMIUM = 0x44465250,     // 'DFRP'
    DECODE_HALF_RES_GOOD = 0x44485247,        // 'DHRG'
    DECODE_QUARTER_RES_GOOD = 0x44515247,     // 'DQRG'
    DECODE_EIGHTH_RES_GOOD = 0x44455247,      // 'DERG'
    DECODE_SIXTEENTH_RES_GOOD = 0x44535247,   // 'DSRG'
};

enum VideoPixelType : uint32_t {
    PixelType_8Bit_BGRA_Interleaved = 0x42524138,  // 'BRA8': B, G, R, A bytes
    PixelType_16Bit_RGB_Interleaved = 0x52423649,  // 'RB6I': R, G, B native-endian 16-bit samples
};

// The camera 3D LUT of a clip. Owned by the clip; valid while it is open.
struct Lut3D;

// How a clip's picture is developed.
struct ImageProcessingSettings {
    int colorVersion = 3;      // 1 Legacy v1, 2 Legacy v2, 3 IPP2, 4 Broadcast
    int gammaCurve = 18;       // 0 Linear, 1 Rec.709, ... 18 Log3G10 ...
    int colorSpace = 15;       // 0 CameraRGB, 1 Rec.709, ... 15 REDWideGamutRGB ...
    int imagePipelineMode = 0; // 0 primary development (log out), 1 full graded
    int toneMapMode = 1;       // 0 low, 1 medium, 2 high, 3 none
    float kelvin = 5600.0f;
    float exposure = 0.0f;     // stops
    int iso = 800;
    bool cdlEnabled = false;
    // Per channel red, green, blue: slope, power, offset; then saturation.
    float cdl[10] = {1, 1, 0, 1, 1, 0, 1, 1, 0, 1};
    const Lut3D* lut3d = nullptr;
    bool lut3dEnabled = false;

    // Brings every value into the range the decoder accepts.
    void CheckBounds();
};

struct VideoDecodeJob {
    VideoDecodeMode mode = DECODE_QUARTER_RES_GOOD;
    VideoPixelType pixelType = PixelType_8Bit_BGRA_Interleaved;
    void* outputBuffer = nullptr; // 16-byte aligned
    size_t outputBufferSize = 0;
    // Null decodes with the clip's settings as recorded, without its LUT or CDL.
    const ImageProcessingSettings* imageProcessing = nullptr;
};

class Clip {
public:
    explicit Clip(const char* path);
    ~Clip();
    Clip(const Clip&) = delete;
    Clip& operator=(const Clip&) = delete;

    LoadStatus Status() const { return status_; }
    size_t Width() const;
    size_t Height() const;
    size_t VideoFrameCount() const;
    float VideoAudioFramerate() const;
    bool RmdSidecarPresent() const;
    bool Camera3DLutPresent() const;
    // The clip's look: as recorded, with its RMD sidecar (when there is one) applied.
    void GetDefaultImageProcessingSettings(ImageProcessingSettings& settings) const;
    // The clip's look as recorded in the camera.
    void GetClipImageProcessingSettings(ImageProcessingSettings& settings) const;
    // The picture at the job's decode resolution: the clip's size divided by the mode's
    // factor, each side rounded up to even. The whole frame is in the buffer on return.
    DecodeStatus DecodeVideoFrame(size_t frame, const VideoDecodeJob& job) const;

    // Number of audio blocks; *maxBlockSize gets the largest block's size in bytes.
    size_t AudioBlockCountAndSize(size_t* maxBlockSize) const;
    size_t AudioChannelCount() const;
    unsigned long long AudioSampleCount() const; // per channel
    // A numeric metadata item ("samplerate" ...), 0 when absent.
    unsigned int MetadataItemAsInt(const char* key) const;
    // Fills `buffer` (512-byte aligned, *size bytes) with block `block`: 32-bit samples,
    // most significant byte first, interleaved by channel; *size gets the bytes written.
    DecodeStatus DecodeAudioBlock(size_t block, void* buffer, size_t* size) const;

private:
    friend class GpuDecoder;
    void* handle_ = nullptr;
    LoadStatus status_ = LSSdkNotInitialized;
};

struct AsyncDecompressJob;
// Called on a thread of the SDK once the raw frame is in the job's output buffer, or
// with a non-zero status when it could not be made.
using AsyncDecompressCallback = void (*)(AsyncDecompressJob* job, DecodeStatus status);

struct AsyncDecompressJob {
    Clip* clip = nullptr;
    VideoDecodeMode mode = DECODE_QUARTER_RES_GOOD;
    size_t videoFrameNo = 0;
    void* outputBuffer = nullptr;
    size_t outputBufferSize = 0;
    AsyncDecompressCallback callback = nullptr;
    void* privateData = nullptr; // the caller's, handed back untouched
};

// Decompresses raw frames on the CPU, asynchronously, for the GPU debayer.
class GpuDecoder {
public:
    GpuDecoder();
    ~GpuDecoder();
    GpuDecoder(const GpuDecoder&) = delete;
    GpuDecoder& operator=(const GpuDecoder&) = delete;

    DecodeStatus Open();
    // Waits for jobs in flight, then stops.
    void Close();
    // 0 when the clip can take the GPU path.
    static DecodeStatus DecodeSupportedForClip(const Clip& clip);
    // Size of the raw buffer for the job's clip and mode; 0 on failure.
    static size_t GetSizeBufferNeeded(const AsyncDecompressJob& job);
    // Queues the job; the status says whether it was queued. The job must stay alive
    // until its callback ran.
    DecodeStatus DecodeForGpuSdk(AsyncDecompressJob& job);

private:
    void* handle_ = nullptr;
};

// The Metal entry points the GPU library may use; a default record means the system's.
struct EXT_METAL_API {
    unsigned version = 1;
};

struct DebayerMetalJob {
    void* rawHostMem = nullptr;           // CPU view of the raw buffer
    mtl::Buffer* rawDeviceMem = nullptr;  // the raw buffer
    mtl::Buffer* outputDeviceMem = nullptr;
    size_t outputDeviceMemSize = 0;
    VideoDecodeMode mode = DECODE_QUARTER_RES_GOOD;
    const ImageProcessingSettings* imageProcessingSettings = nullptr;
    VideoPixelType pixelType = PixelType_16Bit_RGB_Interleaved;

    // Bytes the debayer writes for this job; 0 when it cannot tell.
    static size_t ResultFrameSize(const DebayerMetalJob& job);
};

// The GPU debayer.
class REDMetal {
public:
    explicit REDMetal(const EXT_METAL_API& api);
    ~REDMetal();
    REDMetal(const REDMetal&) = delete;
    REDMetal& operator=(const REDMetal&) = delete;

    DecodeStatus checkCompatibility(mtl::CommandQueue* queue, int& error);
    DebayerMetalJob* createDebayerJob();
    void releaseDebayerJob(DebayerMetalJob* job);
    // Debayers the raw buffer into the output buffer on the queue's device; the picture
    // is there on return (with managed storage once the caller synchronised it).
    DecodeStatus process(mtl::CommandQueue* queue, DebayerMetalJob* job, int& error);

private:
    void* handle_ = nullptr;
};

} // namespace R3DSDK
