/*
 * Moves the calling thread into a new network namespace and brings its loopback up through a
 * throwaway socket. Each successful call enters another fresh namespace, so one call per test
 * thread is enough.
 */
#include "TestSupport/PrivateNetworkNamespace.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::optional<std::string> enterPrivateNetworkNamespace()
{
    if (geteuid() != 0) return "needs root for a network namespace of its own";
    if (unshare(CLONE_NEWNET) != 0) return std::string("cannot enter a network namespace: ") + std::strerror(errno);
    // A new namespace has its loopback down.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("no socket in the new namespace: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first, so that setting IFF_UP keeps the others.
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    // Saved before close(), which may change errno.
    const int error = errno;
    close(fd);
    if (!up) return std::string("cannot bring the loopback up: ") + std::strerror(error);
    return std::nullopt;
}
