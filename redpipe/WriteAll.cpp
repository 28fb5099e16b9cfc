#include "WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace redpipecore {

bool WriteAll(int fd, const uint8_t* data, uint64_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        length -= static_cast<uint64_t>(written);
    }
    return true;
}

} // namespace redpipecore
