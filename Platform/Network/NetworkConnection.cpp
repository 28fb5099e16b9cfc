/*
 * Opens TCP connections, optionally with TLS, and ends them either in an orderly way or at once.
 * The state lives in a shared Impl that pending callbacks hold, so a closing socket can outlive
 * its NetworkConnection. An outbound connection goes from lookup through the addresses in turn and
 * the handshake to becomeReady(), while an adopted one is connected from the start. The outcome
 * goes to the state handler once; after that its emptiness, or the cancelled flag, tells late
 * callbacks to do nothing. The descriptor can also be taken out, for another queue or another
 * owner.
 */
#include "Platform/Network/NetworkConnection.h"

#include "Platform/Network/NetworkInternals.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

using asio::ip::tcp;

namespace {

// Best effort: a kernel without one of these options keeps its defaults.
void setSocketOptions(tcp::socket& socket, const NetworkConnection::Parameters& parameters)
{
    std::error_code ignored;
    socket.set_option(tcp::no_delay(parameters.noDelay), ignored);
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int fd = socket.native_handle();
    const int idle = static_cast<int>(parameters.keepaliveIdle.count());
    const int interval = static_cast<int>(parameters.keepaliveInterval.count());
    const int count = parameters.keepaliveCount;
    // TCP_USER_TIMEOUT takes milliseconds while the keepalive times are in seconds, so a dropTime
    // of 30 becomes 30000.
    const unsigned userTimeout = static_cast<unsigned>(parameters.dropTime.count() * 1000);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

} // namespace

// Has to be owned by a shared_ptr, as connect(), close() and the other waiting steps call
// shared_from_this().
struct NetworkConnection::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::io_context& io, tcp::socket socket) : socket(std::move(socket)), resolver(io), timer(io) {}

    tcp::socket socket;
    SslPointer tls;
    tcp::resolver resolver;
    asio::steady_timer timer; // the connect deadline, later the closing limit
    std::array<char, 4096> scratch; // what the other side sends while this one ends

    std::string host;
    uint16_t port = 0;
    std::vector<tcp::endpoint> endpoints; // of host, to try in turn
    Parameters parameters;
    bool outbound = false;
    bool connected = false; // the socket stands (for TLS: the handshake is done)
    // Never cleared once set; it also marks a connection whose socket was given away, so the
    // destructor leaves that socket alone.
    bool cancelled = false;
    StateHandler stateHandler;

    NetworkError errorOf(const std::error_code& code) const { return {systemError(code), code.message()}; }

    // Null means success. The handler is taken out before it runs, so it may cancel or destroy the
    // connection, and no second outcome can reach it. The error is only valid during the call.
    void report(const NetworkError* failure)
    {
        auto handler = std::move(stateHandler);
        stateHandler = nullptr;
        if (handler) handler(failure);
    }

    // The first outcome wins. Closing the socket aborts a pending connect or wait, whose callback
    // then finds the handler gone and returns.
    void fail(const NetworkError& failure)
    {
        if (cancelled || !stateHandler) return;
        timer.cancel();
        resolver.cancel();
        std::error_code ignored;
        socket.close(ignored);
        report(&failure);
    }

    void connect()
    {
        auto self = shared_from_this();
        timer.expires_after(parameters.connectTimeout);
        // One deadline covers the lookup, all addresses and the handshake. A timer that expired
        // just before its cancel still arrives without an error, hence the look at connected.
        timer.async_wait([self](const std::error_code& error) {
            if (!error && !self->connected)
                self->fail({std::make_error_code(std::errc::timed_out),
                            "no answer within " + std::to_string(self->parameters.connectTimeout.count()) + " s"});
        });
        // An address needs no lookup, and so no hop to the resolver's thread.
        std::error_code notAddress;
        const auto address = asio::ip::make_address(host, notAddress);
        if (!notAddress) {
            endpoints = {tcp::endpoint(address, port)};
            // Posted, not called, because connectTo() can fail at once and the handler must not
            // run inside start().
            asio::post(socket.get_executor(), [self] {
                if (!self->cancelled && self->stateHandler) self->connectTo(0, asio::error::host_not_found);
            });
            return;
        }
        resolver.async_resolve(host, std::to_string(port), [self](const std::error_code& error, tcp::resolver::results_type found) {
            if (self->cancelled || !self->stateHandler) return;
            if (error) return self->fail({systemError(error), "can’t find " + self->host + ": " + error.message()});
            self->endpoints.assign(found.begin(), found.end());
            self->connectTo(0, asio::error::host_not_found);
        });
    }

    // Each address in turn until one answers, on a socket of our own: Asio's range
    // connect would open its sockets without close-on-exec.
    void connectTo(size_t index, std::error_code lastError)
    {
        // Only the last address's error is reported: with two addresses, a refusal at 0 leads to
        // index 1, and a timeout there to index 2, which reports the timeout. An empty list
        // reports the host_not_found passed in at first.
        if (index == endpoints.size()) return fail(errorOf(lastError));
        std::error_code error;
        // A socket whose connect failed is not reused, and the next address may be IPv6 after
        // IPv4, which needs another kind of socket.
        socket.close(error);
        openSocket(socket, endpoints[index].protocol(), error);
        if (error) return connectTo(index + 1, error);
        auto self = shared_from_this();
        socket.async_connect(endpoints[index], [self, index](const std::error_code& error) {
            if (self->cancelled || !self->stateHandler) return;
            if (error) return self->connectTo(index + 1, error);
            setSocketOptions(self->socket, self->parameters);
            if (self->parameters.tls) return self->handshake();
            self->becomeReady();
        });
    }

    void handshake()
    {
        tls.reset(SSL_new(parameters.tls->data().context.native_handle()));
        SSL* ssl = tls.get();
        if (!ssl || SSL_set_fd(ssl, socket.native_handle()) != 1)
            return fail({std::make_error_code(std::errc::not_enough_memory), "can’t start TLS"});
        std::error_code notAddress;
        asio::ip::make_address(host, notAddress);
        if (!notAddress) {
            // A literal address is matched against the certificate's IP entries. No server name is
            // sent for it, as that TLS extension carries host names only.
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        } else {
            SSL_set1_host(ssl, host.c_str());
            SSL_set_tlsext_host_name(ssl, host.c_str());
        }
        SSL_set_connect_state(ssl);
        continueHandshake();
    }

    // OpenSSL speaks on the socket itself, so that a relay can take the session over
    // with nothing left in a buffer of ours; Asio only says when the socket is ready.
    void continueHandshake()
    {
        // SSL_get_error() also looks at this thread's error queue, so an entry left by another
        // session would be taken for a failure of this one.
        ERR_clear_error();
        const int result = SSL_do_handshake(tls.get());
        if (result == 1) return becomeReady();
        const TlsOutcome outcome = tlsOutcome(tls.get(), result);
        if (outcome.waitFor == 0) {
            if (outcome.failure) return fail(*outcome.failure);
            return fail({std::make_error_code(std::errc::connection_reset), "the server closed the connection"});
        }
        auto self = shared_from_this();
        // The handshake keeps its place in the SSL object, so calling it again once the socket is
        // ready goes on from there.
        socket.async_wait(outcome.waitFor == POLLIN ? tcp::socket::wait_read : tcp::socket::wait_write,
                          [self](const std::error_code& error) {
                              if (self->cancelled || !self->stateHandler) return;
                              if (error) return self->fail(self->errorOf(error));
                              self->continueHandshake();
                          });
    }

    void becomeReady()
    {
        if (!stateHandler) return; // the deadline passed meanwhile
        // Set before the handler runs, so that a cancel() or releaseConnection() from inside it
        // finds a connected socket.
        connected = true;
        timer.cancel();
        report(nullptr);
    }

    // False when it was cancelled before: nothing more to do.
    bool markCancelled()
    {
        // Makes ending repeatable: the destructor's cancel() after an explicit cancel() or
        // refuse() does nothing.
        if (cancelled) return false;
        cancelled = true;
        stateHandler = nullptr;
        timer.cancel();
        resolver.cancel();
        return true;
    }

    void close()
    {
        if (!markCancelled()) return;
        std::error_code ignored;
        // Covers a handshake under way too: tls is set by then, but there is no session to say
        // goodbye in.
        if (!connected) {
            socket.close(ignored);
            return;
        }
        socket.cancel(ignored);
        auto self = shared_from_this();
        timer.expires_after(closingLimit);
        // Bounds the wait for a peer that never ends its side. If drain() finishes first it
        // cancels this timer, which then arrives with an error and closes nothing.
        timer.async_wait([self](const std::error_code& error) {
            std::error_code ignored;
            if (!error) self->socket.close(ignored);
        });
        // The goodbye goes out if the socket takes it now; the orderly end follows
        // either way.
        if (tls) {
            // One call sends the TLS closing message without waiting for the peer's own.
            ERR_clear_error();
            SSL_shutdown(tls.get());
        }
        endSending();
    }

    // Closes the socket now, with no goodbye and no wait. What the client sent already
    // is read first, as closing with unread input would answer with a reset.
    void closeNow()
    {
        if (!markCancelled()) return;
        if (socket.is_open()) {
            char scratch[4096];
            // At most 16 reads of 4096 bytes, 65536 in all, so a peer that keeps sending can't
            // hold the thread here.
            for (int chunk = 0; chunk < 16; ++chunk) {
                if (recv(socket.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT) <= 0) break;
            }
        }
        std::error_code ignored;
        socket.close(ignored);
    }

    void endSending()
    {
        std::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        drain();
    }

    // Reads and discards until the peer ends, an error comes or the closing limit closes the
    // socket. Closing with input unread could send a reset that costs the peer data still on its
    // way. The pending read keeps the Impl alive meanwhile.
    void drain()
    {
        auto self = shared_from_this();
        socket.async_read_some(asio::buffer(scratch), [self](const std::error_code& error, size_t) {
            if (!error) return self->drain();
            std::error_code ignored;
            self->timer.cancel();
            self->socket.close(ignored);
        });
    }
};

// The timer made here runs on this queue's io_context, so the socket has to belong to it as well.
// As outbound stays false, start() merely reports success.
std::unique_ptr<NetworkConnection> adoptConnectedSocket(NetworkQueue& queue, tcp::socket socket)
{
    std::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto impl = std::make_shared<NetworkConnection::Impl>(queue.context().io, std::move(socket));
    impl->connected = true;
    return std::make_unique<NetworkConnection>(std::move(impl));
}

NetworkConnection::NetworkConnection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

NetworkConnection::~NetworkConnection() { cancel(); }

// Touches no network yet; the lookup begins in start().
std::unique_ptr<NetworkConnection> NetworkConnection::to(NetworkQueue& queue, const std::string& host, uint16_t port,
                                                         const Parameters& parameters)
{
    auto impl = std::make_shared<Impl>(queue.context().io, tcp::socket(queue.context().io));
    impl->host = host;
    impl->port = port;
    impl->parameters = parameters;
    impl->outbound = true;
    return std::make_unique<NetworkConnection>(std::move(impl));
}

void NetworkConnection::start(StateHandler handler)
{
    impl_->stateHandler = std::move(handler);
    if (impl_->outbound) return impl_->connect();
    // Posted so that the handler runs after start() has returned; a cancel() in between silences
    // it.
    asio::post(impl_->socket.get_executor(), [impl = impl_] {
        if (!impl->cancelled) impl->report(nullptr);
    });
}

void NetworkConnection::cancel() { impl_->close(); }

void NetworkConnection::refuse() { impl_->closeNow(); }

// Only the descriptor goes over: the new connection has default parameters and needs its own
// start(). Asking for the local endpoint tells IPv4 from IPv6 and returns null for a socket that
// isn't open.
std::unique_ptr<NetworkConnection> NetworkConnection::moveTo(NetworkQueue& queue)
{
    std::error_code error;
    const auto protocol = impl_->socket.local_endpoint(error).protocol();
    if (error) return nullptr;
    const int fd = impl_->socket.release(error);
    impl_->cancelled = true;
    if (error) return nullptr;
    tcp::socket socket(queue.context().io);
    socket.assign(protocol, fd, error);
    // After release() no object owns the descriptor, so a failed assign has to close it here.
    if (error) {
        ::close(fd);
        return nullptr;
    }
    return adoptConnectedSocket(queue, std::move(socket));
}

// Gives the descriptor and any TLS session to the caller, or nothing if the connection isn't ready
// or has ended. Marking it cancelled first keeps the destructor from sending a goodbye into the
// session handed over.
ReleasedConnection releaseConnection(NetworkConnection& connection)
{
    auto& impl = *connection.impl_;
    if (!impl.connected || impl.cancelled) return {};
    impl.markCancelled();
    std::error_code error;
    const int fd = impl.socket.release(error);
    if (error) return {};
    return {fd, std::move(impl.tls)};
}

// Writing to a socket whose peer has gone raises SIGPIPE, which ends the process by default;
// blocked, the write fails with EPIPE instead. This holds for the calling thread and those it
// starts later.
void blockSigpipe()
{
    sigset_t sigpipe;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
}

// Call it right after the SSL call that gave result, on the same thread, with the error queue
// cleared before that call.
TlsOutcome tlsOutcome(SSL* ssl, int result)
{
    // Saved first, as the OpenSSL calls below may change errno.
    const int systemCode = errno;
    switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
        return {.waitFor = POLLIN};
    case SSL_ERROR_WANT_WRITE:
        return {.waitFor = POLLOUT};
    case SSL_ERROR_ZERO_RETURN:
        return {.endOfStream = true};
    case SSL_ERROR_SYSCALL:
        if (ERR_peek_error() == 0) {
            // No queued error and no errno means the peer closed without a TLS goodbye, which
            // counts as the end of the stream. With ECONNRESET it is a failure.
            if (systemCode == 0) return {.endOfStream = true};
            const std::error_code code(systemCode, std::system_category());
            return {.failure = NetworkError{code, code.message()}};
        }
        break;
    default:
        break;
    }
    // Worded as Asio words OpenSSL's errors, as these texts reach the user.
    const std::error_code code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
    ERR_clear_error();
    // The verify result names the cause where the queued error is general, as in "certificate
    // verify failed: certificate has expired".
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK)
        return {.failure = NetworkError{code, std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify)}};
    return {.failure = NetworkError{code, code.message()}};
}

bool peerHasEnded(int fd)
{
    // POLLRDHUP must be asked for, while POLLHUP and POLLERR come unasked. A zero timeout makes
    // this a look, not a wait; true doesn't mean all input was read.
    pollfd state{fd, POLLRDHUP, 0};
    return poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool NetworkConnection::peerHasEnded() const
{
    // The open check comes first because poll() skips a negative descriptor and would report a
    // closed socket as not ended.
    return !impl_->socket.is_open() || ::peerHasEnded(impl_->socket.native_handle());
}

SocketOwner::Peer NetworkConnection::peerOwner() const { return SocketOwner::ofPeer(impl_->socket.native_handle()); }
