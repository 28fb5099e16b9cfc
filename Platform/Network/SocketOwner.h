// Who opened the other end of a TCP connection that came in on a loopback address:
// the kernel's socket table (NETLINK_SOCK_DIAG) knows the owner of each local socket.
#pragma once

#include <sys/types.h>

namespace SocketOwner {

struct Peer {
    enum class Lookup {
        found,       // uid is the owner of the peer's socket
        notFound,    // the kernel knows no such socket (its owner is gone)
        unsupported, // this kernel offers no lookup of TCP sockets
        failed,      // the lookup exists but gave no answer this time (error says why)
    };
    Lookup lookup = Lookup::unsupported;
    uid_t uid = 0;
    int error = 0; // failed: the errno of the lookup
};

// The owner of the socket at the other end of the connected TCP socket `fd`, both ends
// on this machine. Unsupported only where the kernel really lacks the lookup (no
// NETLINK_SOCK_DIAG, or no answer about our own socket); a lookup that fails for
// want of descriptors or memory, or whose answer is lost, is failed, so that a check
// built on it can refuse.
Peer ofPeer(int fd);

} // namespace SocketOwner
