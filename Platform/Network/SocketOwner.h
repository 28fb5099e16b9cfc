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
    };
    Lookup lookup = Lookup::unsupported;
    uid_t uid = 0;
};

// The owner of the socket at the other end of the connected TCP socket `fd`, both ends
// on this machine.
Peer ofPeer(int fd);

} // namespace SocketOwner
