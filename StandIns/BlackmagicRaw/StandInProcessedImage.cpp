/*
 * Wraps a rendered picture's pixels for the program and recycles their memory. An image takes a
 * buffer when it is built and gives it back when it is destroyed, under a lock because this can
 * happen on several threads. Each image shares ownership of the buffer list, so it can outlive the
 * codec.
 */
#include "StandIns/BlackmagicRaw/StandInProcessedImage.h"

#include <algorithm>
#include <cstdint>

namespace {

// Enough for the pictures of every job a program keeps in flight.
constexpr std::size_t keptBuffers = 64;

} // namespace

std::vector<unsigned char> ResourceBuffers::take(std::size_t size)
{
    {
        std::lock_guard lock(mutex_);
        // Only an exact size matches, because the image reports the buffer's size as its own. A
        // reused buffer still holds old pixels.
        auto match = std::find_if(free_.begin(), free_.end(), [size](const auto& b) { return b.size() == size; });
        if (match != free_.end()) {
            auto buffer = std::move(*match);
            free_.erase(match);
            return buffer;
        }
    }
    // Allocated after the lock is released, so other threads do not wait for it.
    return std::vector<unsigned char>(size);
}

void ResourceBuffers::giveBack(std::vector<unsigned char> buffer)
{
    std::lock_guard lock(mutex_);
    if (free_.size() < keptBuffers)
        free_.push_back(std::move(buffer));
}

// buffers_ must be declared ahead of pixels_, because take() is called through the member after
// the parameter was moved from.
StandInProcessedImage::StandInProcessedImage(std::shared_ptr<ResourceBuffers> buffers, std::uint32_t width,
                                             std::uint32_t height, BlackmagicRawResourceFormat format,
                                             std::size_t size)
    : buffers_(std::move(buffers)), width_(width), height_(height), format_(format), pixels_(buffers_->take(size))
{
}

StandInProcessedImage::~StandInProcessedImage()
{
    buffers_->giveBack(std::move(pixels_));
}

HRESULT StandInProcessedImage::GetWidth(std::uint32_t* width)
{
    if (!width)
        return E_POINTER;
    *width = width_;
    return S_OK;
}

HRESULT StandInProcessedImage::GetHeight(std::uint32_t* height)
{
    if (!height)
        return E_POINTER;
    *height = height_;
    return S_OK;
}

HRESULT StandInProcessedImage::GetResource(void** resource)
{
    if (!resource)
        return E_POINTER;
    *resource = pixels_.data();
    return S_OK;
}

HRESULT StandInProcessedImage::GetResourceFormat(BlackmagicRawResourceFormat* format)
{
    if (!format)
        return E_POINTER;
    *format = format_;
    return S_OK;
}

// A picture of 16384 by 16384 pixels at 16 bytes each takes 4294967296 bytes, one more than
// UINT32_MAX, and gets E_FAIL.
HRESULT StandInProcessedImage::GetResourceSizeBytes(std::uint32_t* sizeBytes)
{
    if (!sizeBytes)
        return E_POINTER;
    // A picture larger than the interface can tell is never described as a small one.
    if (pixels_.size() > UINT32_MAX)
        return E_FAIL;
    *sizeBytes = static_cast<std::uint32_t>(pixels_.size());
    return S_OK;
}
