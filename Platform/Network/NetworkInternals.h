// The Asio and OpenSSL objects behind the network types of this folder. Included only
// by their implementations, never by a caller of the layer.
#pragma once

#include "Platform/Network/NetworkConnection.h"
#include "Platform/Network/NetworkQueue.h"
#include "Platform/Network/TlsClientContext.h"
#include "Platform/Network/TlsIdentity.h"

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

struct NetworkQueue::Context {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
};

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct EvpKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using X509Pointer = std::unique_ptr<X509, X509Free>;
using EvpKeyPointer = std::unique_ptr<EVP_PKEY, EvpKeyFree>;
// A TLS session on a socket's descriptor, which it does not close.
using SslPointer = std::unique_ptr<SSL, SslFree>;

struct TlsCertificate::Data {
    X509Pointer certificate;
};

struct TlsIdentity::Data {
    X509Pointer certificate;
    EvpKeyPointer key;
    std::vector<X509Pointer> chain; // further certificates of the archive, sent along
};

struct TlsClientContext::Data {
    asio::ssl::context context{asio::ssl::context::tls_client};
};

// Asio reports system errors in a category of its own; as std::system_category()
// errors they compare equal to std::errc values like any other.
inline std::error_code systemError(const std::error_code& error)
{
    if (error.category() == asio::error::get_system_category()) return {error.value(), std::system_category()};
    return error;
}

// A TCP socket of the protocol, non-blocking and close-on-exec from its creation: a
// socket a launched program inherited would keep our port or connection alive after
// we quit. Asio opens its own sockets without close-on-exec.
void openSocket(asio::ip::tcp::socket& socket, const asio::ip::tcp& protocol, std::error_code& error);
void openSocket(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp& protocol, std::error_code& error);

// How long a connection that is ending waits for the other side to close in turn.
constexpr std::chrono::seconds closingLimit{3};

// Whether the other side of the connected socket has ended its stream (or reset it),
// read or not.
bool peerHasEnded(int fd);

// Wraps a socket that is already connected (an accepted one) in a connection.
std::unique_ptr<NetworkConnection> adoptConnectedSocket(NetworkQueue& queue, asio::ip::tcp::socket socket);

// A connected connection's socket, and its TLS session when it has one.
struct ReleasedConnection {
    int socket = -1;
    SslPointer tls;
};

// The socket of a ready connection that carries nothing yet, handed to whoever relays
// it from now on, who closes it; the connection is spent (cancel() does nothing more).
// socket -1 for a connection not ready.
ReleasedConnection releaseConnection(NetworkConnection& connection);

// OpenSSL writes to its socket with write(), which raises SIGPIPE on a connection the
// other side has reset, and SIGPIPE ends a program that has not set it aside. Each
// thread that speaks TLS blocks it for itself: such a write fails with EPIPE instead.
void blockSigpipe();

// What one TLS read, write or handshake step came to, after `result` from it: wait for
// the socket to be readable (POLLIN) or writable (POLLOUT) and try again, or the end of
// the stream, or a failure. OpenSSL's error queue is this thread's: clear it
// (ERR_clear_error) before the step.
struct TlsOutcome {
    short waitFor = 0;
    bool endOfStream = false;
    std::optional<NetworkError> failure = std::nullopt;
};
TlsOutcome tlsOutcome(SSL* ssl, int result);
