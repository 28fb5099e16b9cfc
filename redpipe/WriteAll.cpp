#include "WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace redpipecore {

namespace {

// Hands all bytes to `put` (a write at the position, or at an offset), retrying
// interrupted calls.
template <typename Put>
bool putAll(const uint8_t* data, uint64_t length, Put put)
{
    uint64_t done = 0;
    while (done < length) {
        const ssize_t written = put(data + done, length - done, done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A descriptor that takes nothing, and says no reason, cannot take the rest.
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<uint64_t>(written);
    }
    return true;
}

} // namespace

bool WriteAll(int fd, const uint8_t* data, uint64_t length)
{
    return putAll(data, length, [fd](const uint8_t* bytes, uint64_t left, uint64_t) { return ::write(fd, bytes, left); });
}

bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, uint64_t length)
{
    return putAll(data, length, [fd, offset](const uint8_t* bytes, uint64_t left, uint64_t done) {
        return ::pwrite(fd, bytes, left, static_cast<off_t>(offset + done));
    });
}

FrameWrite WriteFrame(const uint8_t* frame, uint64_t length, uint64_t index)
{
    if (WriteAll(STDOUT_FILENO, frame, length)) {
        return FrameWrite::Written;
    }
    if (errno == EPIPE) {
        return FrameWrite::ReaderGone;
    }
    std::fprintf(stderr, "[redpipe] cannot write frame %llu to standard output (%s), stopping\n",
                 static_cast<unsigned long long>(index), std::strerror(errno));
    return FrameWrite::Refused;
}

} // namespace redpipecore
