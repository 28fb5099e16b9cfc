#include "AlignedBuffer.h"

#include <cstdlib>

namespace redpipecore {

AlignedBuffer::AlignedBuffer(size_t size, size_t alignment)
{
    if (size > SIZE_MAX - alignment) {
        return;
    }
    allocation_ = std::calloc(size + alignment, 1);
    if (!allocation_) {
        return;
    }
    const auto address = reinterpret_cast<uintptr_t>(allocation_);
    data_ = reinterpret_cast<uint8_t*>((address + alignment - 1) / alignment * alignment);
    size_ = size;
}

AlignedBuffer::~AlignedBuffer()
{
    std::free(allocation_);
}

} // namespace redpipecore
