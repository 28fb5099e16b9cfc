/*
 * Opens listening and connecting TCP sockets on 127.0.0.1. The listener owns its descriptor until
 * close() or destruction; sockets from acceptOne() and connectTo() belong to the caller, who must
 * close them.
 */
#include "TestSupport/LoopbackListener.h"

#include "TestSupport/FreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

} // namespace

// The port is picked first and bound afterwards, so another process can take it in between; the
// constructor then throws.
LoopbackListener::LoopbackListener() : LoopbackListener(freeLoopbackPort()) {}

LoopbackListener::LoopbackListener(int port) : port_(port)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 64) != 0) {
        // The destructor does not run when this constructor throws, so the socket is closed here.
        close();
        throw std::runtime_error("cannot listen on port " + std::to_string(port));
    }
}

LoopbackListener::~LoopbackListener() { close(); }

int LoopbackListener::acceptOne() const { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

void LoopbackListener::close()
{
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close, such as the destructor's after an explicit one, do nothing instead of
    // closing a reused number.
    fd_ = -1;
}

int LoopbackListener::connectTo(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}
