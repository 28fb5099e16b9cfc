// A zero-filled byte buffer used from its first address with the given alignment. The
// buffers decoders write into are zeroed once here, so a decode that fills less than the
// whole buffer never hands on memory that was never written.
#pragma once

#include <cstddef>
#include <cstdint>

namespace redpipecore {

class AlignedBuffer {
public:
    // Check valid(): an allocation that fails leaves the buffer empty.
    AlignedBuffer(size_t size, size_t alignment);
    ~AlignedBuffer();
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    bool valid() const { return data_ != nullptr; }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void* allocation_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

} // namespace redpipecore
