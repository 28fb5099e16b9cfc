// A TCP listener on one local address and port that hands each incoming connection to
// its owner. Handlers run on the listener's NetworkQueue; after cancel() none runs.
// Use it only on that queue. Its sockets are close-on-exec. Running out of descriptors
// or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) only rests accepting for a moment: the
// listener and what it accepted before stay.
#pragma once

#include "Platform/Network/NetworkConnection.h"
#include "Platform/Network/NetworkError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class NetworkQueue;

class TcpListener {
public:
    // Binds (address reuse allowed) and listens. Null on failure, with the error: a port
    // another socket holds gives std::errc::address_in_use here, at once.
    static std::unique_ptr<TcpListener> open(NetworkQueue& queue, const std::string& address, uint16_t port,
                                             NetworkError& error);

    // cancel()
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    struct Handlers {
        std::function<void()> ready; // accepting from now on
        std::function<void(std::unique_ptr<NetworkConnection>)> accepted;
        std::function<void(const NetworkError&)> failed; // accepts no more
        // Optional: accepting rests for want of descriptors or memory (the cause), or
        // accepts again (null). Told once at each change.
        std::function<void(const NetworkError*)> resting;
    };
    // Reports ready (later, on the queue), then accepts for ever.
    void start(Handlers handlers);

    // Closes the port; no handler runs afterwards.
    void cancel();

    // For the network types of this folder.
    struct Impl;
    explicit TcpListener(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};
