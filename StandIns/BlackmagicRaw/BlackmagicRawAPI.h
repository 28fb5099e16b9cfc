// The Blackmagic RAW SDK interface as bmpipe uses it: reference-counted objects for the
// factory, the codec, clips, jobs, frames and processed images, and the callback through
// which the codec finishes every submitted job on a thread of its own. The library behind
// it is loaded at run time (libBlackmagicRawAPI.so) by the factory functions at the end.
#pragma once

#include <cstdint>

using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80000001u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80000003u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

// An interface identifier for QueryInterface.
struct BlackmagicRawIID {
    std::uint8_t bytes[16];
};

// Four-character codes, read from the most significant byte down.
constexpr std::uint32_t blackmagicRawFourCC(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
        (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

using BlackmagicRawResourceFormat = std::uint32_t;
constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatRGBAU8 = blackmagicRawFourCC("rgba");
constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatBGRAU8 = blackmagicRawFourCC("bgra");
constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatRGBU16 = blackmagicRawFourCC("16il");
constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatRGBAU16 = blackmagicRawFourCC("16al");
constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatBGRAU16 = blackmagicRawFourCC("16la");
constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatRGBU16Planar = blackmagicRawFourCC("16pl");
constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatRGBF32 = blackmagicRawFourCC("f32s");
constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatRGBF32Planar = blackmagicRawFourCC("f32p");
constexpr BlackmagicRawResourceFormat blackmagicRawResourceFormatBGRAF32 = blackmagicRawFourCC("f32a");

using BlackmagicRawResolutionScale = std::uint32_t;
constexpr BlackmagicRawResolutionScale blackmagicRawResolutionScaleFull = blackmagicRawFourCC("full");
constexpr BlackmagicRawResolutionScale blackmagicRawResolutionScaleHalf = blackmagicRawFourCC("half");
constexpr BlackmagicRawResolutionScale blackmagicRawResolutionScaleQuarter = blackmagicRawFourCC("qrtr");
constexpr BlackmagicRawResolutionScale blackmagicRawResolutionScaleEighth = blackmagicRawFourCC("eith");

// Every object starts with one reference, owned by whoever created or received it from a
// Create... call; Release drops a reference and deletes the object at zero.
class IUnknown {
public:
    virtual HRESULT QueryInterface(BlackmagicRawIID iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class IBlackmagicRawJob;
class IBlackmagicRawFrame;
class IBlackmagicRawProcessedImage;

// Implemented by the program. The codec calls it on its own threads, several at once;
// each submitted job ends in exactly one call (a read job in ReadComplete, a decode and
// process job in ProcessComplete). The objects passed in are valid during the call; keep
// one longer with AddRef.
class IBlackmagicRawCallback : public IUnknown {
public:
    virtual void ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) = 0;
    virtual void DecodeComplete(IBlackmagicRawJob* job, HRESULT result) = 0;
    virtual void ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* processedImage) = 0;
    virtual void TrimProgress(IBlackmagicRawJob* job, float progress) = 0;
    virtual void TrimComplete(IBlackmagicRawJob* job, HRESULT result) = 0;
    virtual void SidecarMetadataParseWarning(void* clip, const char* fileName, std::uint32_t lineNumber, const char* info) = 0;
    virtual void SidecarMetadataParseError(void* clip, const char* fileName, std::uint32_t lineNumber, const char* info) = 0;
    virtual void PreparePipelineComplete(void* userData, HRESULT result) = 0;
    ~IBlackmagicRawCallback() override = default;
};

class IBlackmagicRawJob : public IUnknown {
public:
    // A failed submission is reported here, and the job then ends in no callback.
    virtual HRESULT Submit() = 0;
    virtual HRESULT SetUserData(void* userData) = 0;
    virtual HRESULT GetUserData(void** userData) = 0;
};

// A frame that was read, handed to ReadComplete; decoding it is a further job.
class IBlackmagicRawFrame : public IUnknown {
public:
    virtual HRESULT GetFrameIndex(std::uint64_t* frameIndex) = 0;
    virtual HRESULT SetResourceFormat(BlackmagicRawResourceFormat format) = 0;
    virtual HRESULT SetResolutionScale(BlackmagicRawResolutionScale scale) = 0;
    virtual HRESULT CreateJobDecodeAndProcessFrame(IBlackmagicRawJob** job) = 0;
};

// A decoded picture in host memory: rows packed, no padding; planar formats hold their
// planes one after the other in R, G, B order.
class IBlackmagicRawProcessedImage : public IUnknown {
public:
    virtual HRESULT GetWidth(std::uint32_t* width) = 0;
    virtual HRESULT GetHeight(std::uint32_t* height) = 0;
    virtual HRESULT GetResource(void** resource) = 0;
    virtual HRESULT GetResourceFormat(BlackmagicRawResourceFormat* format) = 0;
    virtual HRESULT GetResourceSizeBytes(std::uint32_t* sizeBytes) = 0;
};

class IBlackmagicRawClip : public IUnknown {
public:
    virtual HRESULT GetFrameCount(std::uint64_t* frameCount) = 0;
    virtual HRESULT GetFrameRate(float* frameRate) = 0;
    virtual HRESULT CreateJobReadFrame(std::uint64_t frameIndex, IBlackmagicRawJob** job) = 0;
};

// The codec: opens clips and runs their jobs on its worker threads.
class IBlackmagicRaw : public IUnknown {
public:
    virtual HRESULT OpenClip(const char* fileName, IBlackmagicRawClip** clip) = 0;
    // The callback receives every job submitted afterwards; the codec does not own it.
    virtual HRESULT SetCallback(IBlackmagicRawCallback* callback) = 0;
    // Returns once every submitted job has finished and its callback has returned.
    virtual HRESULT FlushJobs() = 0;
};

class IBlackmagicRawFactory : public IUnknown {
public:
    virtual HRESULT CreateCodec(IBlackmagicRaw** codec) = 0;
};

// Factories, or nullptr when the library cannot be loaded. The library is looked for in
// the given absolute folder; in the folder of that name beside the running executable;
// or in the system's install folder. A relative folder is never tried, so the working
// directory cannot supply the library.
IBlackmagicRawFactory* CreateBlackmagicRawFactoryInstanceFromPath(const char* folder);
IBlackmagicRawFactory* CreateBlackmagicRawFactoryInstanceFromExeRelativePath(const char* folderName);
IBlackmagicRawFactory* CreateBlackmagicRawFactoryInstance();

// The one symbol the library exports: a new factory with one reference.
extern "C" IBlackmagicRawFactory* BlackmagicRawLibraryCreateFactory();
