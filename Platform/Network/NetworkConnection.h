// One TCP connection, accepted by a TcpListener or made to a host (plain TCP or TLS),
// until a TcpRelay takes it over to carry its bytes. Every handler runs on the
// connection's NetworkQueue; after cancel() none runs any more. Use it only on that
// queue. Its socket is close-on-exec.
#pragma once

#include "Platform/Network/NetworkError.h"
#include "Platform/Network/SocketOwner.h"
#include "Platform/Network/TlsClientContext.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class NetworkQueue;
struct ReleasedConnection;

class NetworkConnection {
public:
    struct Parameters {
        bool noDelay = true;
        // Keepalive probes after this much silence, at this interval, this many times.
        std::chrono::seconds keepaliveIdle{10};
        std::chrono::seconds keepaliveInterval{5};
        int keepaliveCount = 3;
        // Sent data unacknowledged this long ends the connection.
        std::chrono::seconds dropTime{20};
        // Name lookup, connect and TLS handshake together.
        std::chrono::seconds connectTimeout{15};
        // TLS from the first byte when set, with the host name or address checked
        // against the server's certificate (names also go out as SNI); plain TCP when null.
        std::shared_ptr<const TlsClientContext> tls;
    };

    // A connection to host (a name, looked up without blocking, or an address) and port.
    static std::unique_ptr<NetworkConnection> to(NetworkQueue& queue, const std::string& host, uint16_t port,
                                                 const Parameters& parameters);

    // cancel()
    ~NetworkConnection();
    NetworkConnection(const NetworkConnection&) = delete;
    NetworkConnection& operator=(const NetworkConnection&) = delete;

    // Null error: ready to carry bytes. Otherwise it failed and carries nothing.
    using StateHandler = std::function<void(const NetworkError* failure)>;
    // Connects (an accepted connection is ready at once) and reports once.
    void start(StateHandler handler);

    // Ends the connection in order, so the other side still reads what was sent: TLS
    // says goodbye, the sending side is shut down, and what the other side still sends
    // is read and dropped until it closes too (at most a few seconds). Closing with
    // unread input would send a reset, which may destroy the last message in flight.
    void cancel();

    // Closes at once, for a connection refused before any byte went through: no
    // goodbye and no waiting that would hold the descriptor. No handler runs afterwards.
    void refuse();

    // An accepted connection not started yet, served from now on by another queue (a
    // relay thread of its own); this one is spent. Null when the socket cannot move.
    // The new connection is used only on that queue from here on.
    std::unique_ptr<NetworkConnection> moveTo(NetworkQueue& queue);

    // Whether the other side's end of the stream (or a reset) has arrived, read or not.
    bool peerHasEnded() const;

    // Who opened the other end (connections between local programs).
    SocketOwner::Peer peerOwner() const;

    // For the network types of this folder.
    struct Impl;
    explicit NetworkConnection(std::shared_ptr<Impl> impl);

private:
    friend ReleasedConnection releaseConnection(NetworkConnection& connection);

    std::shared_ptr<Impl> impl_;
};
