// REDMetal.so of the stand-in SDK: the debayer, run as device work on the caller's
// command queue. It reads the raw frame and writes the picture through the buffers'
// device views, so the caller's coherence steps for managed storage matter as on a GPU.
#include "ClipModel.h"
#include "Metal.h"
#include "StandInABI.h"

#include <cstring>

using namespace R3DSDK;

namespace {

// Offset of the picture in a raw frame. The decoder library writes the same struct, so both
// libraries must be built with the same RawFrameHeader layout.
constexpr size_t headerBytes = sizeof(r3dstandin::RawFrameHeader);

struct Debayer {
    EXT_METAL_API api;
};

} // namespace

extern "C" {
R3DSI_METAL_ENTRY_POINTS(R3DSI_DECLARE)

int r3dsi_abi_version()
{
    return R3DSI_ABI_VERSION;
}

void* r3dsi_metal_create(const EXT_METAL_API* api)
{
    // Copies the caller's table, so the one passed in need not outlive this call.
    return new Debayer{*api};
}

void r3dsi_metal_destroy(void* metal)
{
    delete static_cast<Debayer*>(metal);
}

int r3dsi_metal_check(void*, mtl::CommandQueue* queue, int* error)
{
    *error = queue ? 0 : 1;
    return queue ? DSDecodeOK : DSInvalidParameter;
}

DebayerMetalJob* r3dsi_metal_create_job(void*)
{
    return new DebayerMetalJob;
}

void r3dsi_metal_release_job(void*, DebayerMetalJob* job)
{
    delete job;
}

// Works from the raw buffer's length alone, without reading the header, so it can be called before
// anything is decompressed. The result is the buffer less its header, which exceeds the real
// picture if the buffer was allocated larger than needed.
size_t r3dsi_metal_result_size(const DebayerMetalJob* job)
{
    if (r3dstandin::faultRequested("debayer-size-zero") || !job->rawDeviceMem
        || job->pixelType != PixelType_16Bit_RGB_Interleaved || job->rawDeviceMem->length() < headerBytes) {
        return 0;
    }
    const size_t picture = job->rawDeviceMem->length() - headerBytes;
    return r3dstandin::faultRequested("debayer-size-short") ? picture / 2 : picture;
}

// Runs the debayer as one command buffer and waits for it. The error is 1 when the arguments are
// refused before any work is queued, and 2 when the work itself fails; the returned status gives
// the reason.
int r3dsi_metal_process(void*, mtl::CommandQueue* queue, DebayerMetalJob* job, int* error)
{
    *error = 0;
    if (!queue || !job->rawDeviceMem || !job->outputDeviceMem || job->pixelType != PixelType_16Bit_RGB_Interleaved
        || job->outputDeviceMemSize > job->outputDeviceMem->length()) {
        *error = 1;
        return DSInvalidParameter;
    }
    DecodeStatus status = DSDecodeOK;
    auto commands = queue->commandBuffer();
    // The work captures locals by reference, status among them, which holds only because this
    // function waits for completion before it returns.
    commands->addWork([&] {
        mtl::Buffer& raw = *job->rawDeviceMem;
        r3dstandin::RawFrameHeader header;
        // Checked before the header is read, and it also keeps the later subtraction of
        // headerBytes from wrapping.
        if (raw.length() < headerBytes) {
            status = DSOutputBufferInvalid;
            return;
        }
        std::memcpy(&header, raw.deviceContents(), headerBytes);
        // Three 16-bit samples make 6 bytes a pixel, so 1920 x 1080 gives 12,441,600 bytes. The
        // header may hold leftover bytes, so its sides are multiplied with an overflow check
        // before they are used.
        const auto pictureSize = r3dstandin::checkedProduct({header.width, header.height, 6});
        const size_t pictureBytes = pictureSize.value_or(0);
        if (header.magic != r3dstandin::rawFrameMagic || !pictureSize || raw.length() - headerBytes < pictureBytes) {
            status = DSDecodeFailed; // nothing decompressed, or the raw bytes never reached the device
            return;
        }
        if (job->outputDeviceMemSize < pictureBytes) {
            status = DSOutputBufferInvalid;
            return;
        }
        if (header.flags & r3dstandin::rawFlagFailDebayer) {
            status = DSDecodeFailed;
            return;
        }
        auto* picture = reinterpret_cast<uint16_t*>(job->outputDeviceMem->deviceContents());
        // For a short fill of a 1080-row picture this is 540. Only the final copy uses it, so the
        // rows below keep what the output buffer held before.
        const size_t rows = header.flags & r3dstandin::rawFlagShortFill ? r3dstandin::shortFillRows(header.height) : header.height;
        // Develops in a scratch picture because applyLook works in place; the raw frame stays
        // undeveloped and can be debayered again with other settings.
        uint16_t* developed = r3dstandin::reusedPicture(pictureBytes / 2);
        if (!developed) {
            status = DSOutOfMemory;
            return;
        }
        std::memcpy(developed, raw.deviceContents() + headerBytes, pictureBytes);
        // The job's settings win; otherwise the ones the decoder stored in the header apply.
        const ImageProcessingSettings settings = job->imageProcessingSettings ? *job->imageProcessingSettings
            : header.withoutSettings;
        r3dstandin::applyLook(settings, header.width, header.height, developed);
        std::memcpy(picture, developed, rows * header.width * 6);
    });
    commands->commit();
    commands->waitUntilCompleted();
    if (status != DSDecodeOK) {
        *error = 2;
    }
    return status;
}
}
