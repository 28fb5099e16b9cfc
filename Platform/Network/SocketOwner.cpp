#include "Platform/Network/SocketOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace SocketOwner {

namespace {

struct Ends {
    sockaddr_storage local{};
    sockaddr_storage remote{};
};

// One end of a TCP connection as the kernel's socket id holds it.
struct End {
    uint16_t port; // in network byte order
    const void* address;
    size_t size;
};

std::optional<End> endOf(const sockaddr_storage& socket)
{
    if (socket.ss_family == AF_INET) {
        const auto& end = reinterpret_cast<const sockaddr_in&>(socket);
        return End{end.sin_port, &end.sin_addr, sizeof end.sin_addr};
    }
    if (socket.ss_family == AF_INET6) {
        const auto& end = reinterpret_cast<const sockaddr_in6&>(socket);
        return End{end.sin6_port, &end.sin6_addr, sizeof end.sin6_addr};
    }
    return std::nullopt;
}

// Fills the socket id of the TCP socket whose own end is `self` and whose other end
// is `other`.
bool describe(const sockaddr_storage& self, const sockaddr_storage& other, inet_diag_req_v2& request)
{
    const auto own = endOf(self);
    const auto peer = endOf(other);
    if (!own || !peer || self.ss_family != other.ss_family) return false;
    request.sdiag_family = self.ss_family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    request.id.idiag_sport = own->port;
    request.id.idiag_dport = peer->port;
    std::memcpy(request.id.idiag_src, own->address, own->size);
    std::memcpy(request.id.idiag_dst, peer->address, peer->size);
    return true;
}

// The owner of one socket, or the kernel's error (positive errno).
struct Answer {
    std::optional<uid_t> uid;
    int error = 0;
};

Answer ask(int diag, const sockaddr_storage& self, const sockaddr_storage& other)
{
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    if (!describe(self, other, message.request)) return {std::nullopt, EAFNOSUPPORT};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return {std::nullopt, errno};

    alignas(nlmsghdr) char reply[8192];
    const ssize_t length = recv(diag, reply, sizeof reply, 0);
    if (length < 0) return {std::nullopt, errno};
    unsigned int remaining = static_cast<unsigned int>(length);
    for (auto* header = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(header, remaining);
         header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            return {std::nullopt, failure->error < 0 ? -failure->error : EPROTO};
        }
        if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY
            && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            return {static_cast<const inet_diag_msg*>(NLMSG_DATA(header))->idiag_uid, 0};
        }
    }
    return {std::nullopt, EPROTO};
}

} // namespace

Peer ofPeer(int fd)
{
    Ends ends;
    socklen_t localLength = sizeof ends.local;
    socklen_t remoteLength = sizeof ends.remote;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ends.local), &localLength) != 0
        || getpeername(fd, reinterpret_cast<sockaddr*>(&ends.remote), &remoteLength) != 0)
        return {Peer::Lookup::notFound, 0};

    const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) {
        if (errno == EPROTONOSUPPORT || errno == EAFNOSUPPORT) return {};
        return {Peer::Lookup::failed, 0, errno};
    }
    // The kernel answers at once; a reply that never comes is a failed lookup, not a
    // reason to stall the caller.
    const timeval answerLimit{2, 0};
    setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &answerLimit, sizeof answerLimit);

    Peer result{Peer::Lookup::failed, 0, 0};
    // The peer's socket has our remote end as its own end.
    const Answer peer = ask(diag, ends.remote, ends.local);
    if (peer.uid) {
        result = {Peer::Lookup::found, *peer.uid};
    } else if (peer.error != ENOENT && peer.error != EOPNOTSUPP) {
        result.error = peer.error;
    } else if (const Answer own = ask(diag, ends.local, ends.remote); own.uid) {
        // The lookup works (it finds our own end): the peer's socket is gone.
        result = {Peer::Lookup::notFound, 0};
    } else if (own.error == ENOENT || own.error == EOPNOTSUPP) {
        // Not even our own socket, which surely exists: the kernel has no such lookup.
        result = {};
    } else {
        result.error = own.error;
    }
    close(diag);
    return result;
}

} // namespace SocketOwner
