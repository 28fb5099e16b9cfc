// Writing whole frames to a descriptor (standard output, a pipe to FFmpeg).
#pragma once

#include <cstdint>

namespace redpipecore {

// Writes all `length` bytes, retrying interrupted calls. False when the descriptor
// refuses bytes (a closed pipe: SIGPIPE is ignored, so that shows up here).
bool WriteAll(int fd, const uint8_t* data, uint64_t length);

} // namespace redpipecore
