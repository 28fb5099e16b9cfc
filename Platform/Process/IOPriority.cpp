#include "Platform/Process/IOPriority.h"

#include <linux/ioprio.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// glibc has no wrappers. With IOPRIO_WHO_PROCESS, id 0 means the calling thread only.
int ioprioGet() { return static_cast<int>(syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0)); }
bool ioprioSet(int priority) { return syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, priority) == 0; }

} // namespace

LowIOPriority::LowIOPriority()
{
    const int previous = ioprioGet();
    if (previous >= 0 && ioprioSet(IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, IOPRIO_BE_NR - 1))) {
        previous_ = previous;
    }
}

LowIOPriority::~LowIOPriority()
{
    if (previous_ >= 0) {
        ioprioSet(previous_);
    }
}
