#include "Platform/Process/MainThread.h"

#include <unistd.h>

bool isMainThread()
{
    // The first thread's id is the process id.
    return gettid() == getpid();
}
