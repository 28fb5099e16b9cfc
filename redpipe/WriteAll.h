// Writing whole frames to a descriptor (standard output, a pipe to FFmpeg).
#pragma once

#include <cstdint>

namespace redpipecore {

// The exit code of a stream whose frames standard output refused (EX_IOERR).
constexpr int outputRefusedExit = 74;

// Writes all `length` bytes, retrying interrupted calls. False when the descriptor
// refuses bytes, with errno saying why (a closed pipe: SIGPIPE is ignored, so that shows
// up here as EPIPE).
bool WriteAll(int fd, const uint8_t* data, uint64_t length);
// The same at `offset` of a file that can seek, leaving its position as it was.
bool WriteAllAt(int fd, uint64_t offset, const uint8_t* data, uint64_t length);

// How writing one frame of the stream to standard output went.
enum class FrameWrite {
    Written,
    ReaderGone, // the consumer closed the pipe (EPIPE): the stream ends early, as planned
    Refused,    // any other refusal (a full disk, /dev/full, a closed descriptor), already
                // said on standard error with the system's reason
};

// Writes frame `index` whole to standard output.
FrameWrite WriteFrame(const uint8_t* frame, uint64_t length, uint64_t index);

} // namespace redpipecore
