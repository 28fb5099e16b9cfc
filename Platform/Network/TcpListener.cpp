/*
 * Accepts connections in a loop on the queue: wait until the listening socket is readable, take
 * one connection with accept4, hand it to the owner, wait again. A shortage of descriptors or
 * memory sends the loop through a timer first. Each pending step holds the shared Impl, which
 * therefore outlives the TcpListener until the step has run, and checks the cancelled flag before
 * going on. That flag has no lock, so start() and cancel() rely on being called on the queue's
 * thread.
 */
#include "Platform/Network/TcpListener.h"

#include "Platform/Network/NetworkInternals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

using asio::ip::tcp;

namespace {

// How long accepting rests when descriptors or memory ran out: long enough for open
// sessions to end or the refused ones to be closed, short enough for a client to wait.
constexpr std::chrono::milliseconds restAfterExhaustion{100};

bool isExhaustion(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// A client that gave up before it was accepted, or a signal: not the listener's failure.
bool isTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EINTR || error == EPROTO;
}

template <class Socket>
void openSocketOf(Socket& socket, const tcp& protocol, std::error_code& error)
{
    // The flags apply at creation, so a program launched from another thread cannot inherit the
    // socket in between.
    const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        error = {errno, std::system_category()};
        return;
    }
    socket.assign(protocol, fd, error);
    // assign() takes the descriptor over only on success; after a failure it is still ours to
    // close.
    if (error) ::close(fd);
}

} // namespace

void openSocket(tcp::socket& socket, const tcp& protocol, std::error_code& error) { openSocketOf(socket, protocol, error); }
void openSocket(tcp::acceptor& acceptor, const tcp& protocol, std::error_code& error)
{
    openSocketOf(acceptor, protocol, error);
}

struct TcpListener::Impl : std::enable_shared_from_this<Impl> {
    Impl(NetworkQueue& queue) : queue(queue), acceptor(queue.context().io), rest(queue.context().io) {}

    NetworkQueue& queue;
    tcp::acceptor acceptor;
    asio::steady_timer rest;
    Handlers handlers;
    bool cancelled = false;
    bool exhausted = false; // accepting rests since descriptors or memory ran out

    void acceptNext()
    {
        auto self = shared_from_this();
        acceptor.async_wait(tcp::acceptor::wait_read, [self](const std::error_code& error) {
            if (self->cancelled) return;
            if (error) return self->handlers.failed({systemError(error), error.message()});
            self->acceptOne();
        });
    }

    // accept4, as Asio's own accept gives no close-on-exec.
    void acceptOne()
    {
        const int fd = accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (isTransient(error)) return acceptNext();
            const NetworkError failure{{error, std::system_category()}, std::system_category().message(error)};
            if (!isExhaustion(error)) return handlers.failed(failure);
            // The listener and the open sessions stay; the client waits in the backlog.
            if (!exhausted) {
                exhausted = true;
                if (handlers.resting) handlers.resting(&failure);
            }
            // The waiting client keeps the listening socket readable, so going straight back to
            // acceptNext() would fire at once and spin. Retries that fail for a second, about ten
            // of them, still make one resting report, because `exhausted` stays set until an
            // accept4 succeeds.
            auto self = shared_from_this();
            rest.expires_after(restAfterExhaustion);
            rest.async_wait([self](const std::error_code& error) {
                if (!error && !self->cancelled) self->acceptNext();
            });
            return;
        }
        if (exhausted) {
            exhausted = false;
            if (handlers.resting) handlers.resting(nullptr);
        }
        // The resting handler just above may have cancelled the listener; the new descriptor has
        // no owner yet and must be closed here.
        if (cancelled) {
            ::close(fd);
            return;
        }
        tcp::socket socket(queue.context().io);
        std::error_code error;
        socket.assign(acceptor.local_endpoint(error).protocol(), fd, error);
        if (error) {
            ::close(fd);
        } else {
            handlers.accepted(adoptConnectedSocket(queue, std::move(socket)));
        }
        // The accepted handler may cancel or even destroy the listener. Impl is still alive then,
        // held by the callback that called this method.
        if (!cancelled) acceptNext();
    }
};

TcpListener::TcpListener(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TcpListener::~TcpListener() { cancel(); }

std::unique_ptr<TcpListener> TcpListener::open(NetworkQueue& queue, const std::string& address, uint16_t port,
                                               NetworkError& error)
{
    auto impl = std::make_shared<Impl>(queue);
    std::error_code code;
    const tcp::endpoint endpoint(asio::ip::make_address(address, code), port);
    // Each step runs only if those before it succeeded, so `code` keeps the first failure: an
    // unparsable address opens no socket. Address reuse must be set before bind(), which is where
    // it counts.
    if (!code) openSocket(impl->acceptor, endpoint.protocol(), code);
    if (!code) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), code);
    if (!code) impl->acceptor.bind(endpoint, code);
    if (!code) impl->acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
        error = {systemError(code), code.message()};
        return nullptr;
    }
    return std::make_unique<TcpListener>(std::move(impl));
}

void TcpListener::start(Handlers handlers)
{
    impl_->handlers = std::move(handlers);
    // Posted, so ready never runs inside start() itself; a cancel() that comes before the posted
    // step suppresses it.
    asio::post(impl_->queue.context().io, [impl = impl_] {
        if (impl->cancelled) return;
        impl->handlers.ready();
        if (!impl->cancelled) impl->acceptNext();
    });
}

void TcpListener::cancel()
{
    if (impl_->cancelled) return;
    impl_->cancelled = true;
    std::error_code ignored;
    impl_->rest.cancel();
    // Closing completes an outstanding wait with an error; its callback then finds `cancelled` set
    // and returns without reporting a failure.
    impl_->acceptor.close(ignored);
}
