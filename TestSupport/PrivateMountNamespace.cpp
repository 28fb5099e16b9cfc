#include "TestSupport/PrivateMountNamespace.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

std::optional<std::string> enterPrivateMountNamespace()
{
    static bool entered = false;
    if (entered) return std::nullopt;
    if (geteuid() != 0) return "needs root for a private mount namespace";
    // Private propagation too, so nothing mounted here reaches the machine's namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return "cannot enter a private mount namespace";
    }
    entered = true;
    return std::nullopt;
}
