#include "Platform/Network/TcpListener.h"

#include "Platform/Network/NetworkInternals.h"

using asio::ip::tcp;

struct TcpListener::Impl : std::enable_shared_from_this<Impl> {
    Impl(NetworkQueue& queue) : queue(queue), acceptor(queue.context().io) {}

    NetworkQueue& queue;
    tcp::acceptor acceptor;
    Handlers handlers;
    bool cancelled = false;

    void acceptNext()
    {
        auto self = shared_from_this();
        acceptor.async_accept([self](const std::error_code& error, tcp::socket socket) {
            if (self->cancelled) return;
            if (!error) {
                self->handlers.accepted(adoptConnectedSocket(self->queue, std::move(socket)));
                if (!self->cancelled) self->acceptNext();
                return;
            }
            // A client that gave up before it was accepted is not the listener's failure.
            if (error == asio::error::connection_aborted || error == asio::error::interrupted
                || error == asio::error::try_again || error == std::errc::protocol_error) {
                return self->acceptNext();
            }
            self->handlers.failed({systemError(error), error.message()});
        });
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
    if (!code) impl->acceptor.open(endpoint.protocol(), code);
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
    impl_->acceptor.close(ignored);
}
