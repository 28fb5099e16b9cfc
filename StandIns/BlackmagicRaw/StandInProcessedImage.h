// A picture made by the stand-in codec. Its memory comes from the codec's ResourceBuffers
// and goes back there when the last reference to the image is released, so a steady
// stream of frames reuses a few buffers as the real library's resource pool does.
#pragma once

#include "StandIns/BlackmagicRaw/RefCounted.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class ResourceBuffers {
public:
    std::vector<unsigned char> take(std::size_t size);
    void giveBack(std::vector<unsigned char> buffer);

private:
    std::mutex mutex_;
    std::vector<std::vector<unsigned char>> free_;
};

class StandInProcessedImage final : public RefCounted<IBlackmagicRawProcessedImage> {
public:
    StandInProcessedImage(std::shared_ptr<ResourceBuffers> buffers, std::uint32_t width, std::uint32_t height,
                          BlackmagicRawResourceFormat format, std::size_t size);

    HRESULT GetWidth(std::uint32_t* width) override;
    HRESULT GetHeight(std::uint32_t* height) override;
    HRESULT GetResource(void** resource) override;
    HRESULT GetResourceFormat(BlackmagicRawResourceFormat* format) override;
    HRESULT GetResourceSizeBytes(std::uint32_t* sizeBytes) override;

    unsigned char* data() { return pixels_.data(); }

private:
    ~StandInProcessedImage() override;

    std::shared_ptr<ResourceBuffers> buffers_;
    std::uint32_t width_;
    std::uint32_t height_;
    BlackmagicRawResourceFormat format_;
    std::vector<unsigned char> pixels_;
};
