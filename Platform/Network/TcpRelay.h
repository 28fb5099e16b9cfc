// Carries bytes both ways between two connected connections, plain TCP or TLS, on a
// thread of its own, with no event loop in between. For relays where the round trip counts (a
// database session): while the peers answer quickly, it looks for their next bytes
// for a moment before it sleeps, so that a reply crosses without a thread waking up.
// Its owner learns of each chunk and of each direction's end on that thread.
//
// Its methods may be called from any thread, its handlers' own included. Its sockets
// stay close-on-exec.
#pragma once

#include "Platform/Network/NetworkConnection.h"
#include "Platform/Network/NetworkError.h"

#include <functional>
#include <memory>

class TcpRelay {
public:
    enum class Side { first, second };

    struct Handlers {
        // Bytes read from `from` are about to be handed on (or dropped, when the other
        // side has been ended).
        std::function<void(Side from)> passing;
        // Reading from `from` came to its end of stream (null) or failed: nothing more
        // crosses that way. Not told for a side ended before.
        std::function<void(Side from, const NetworkError* error)> ended;
        // Handing on bytes read from `from` failed: the other side is gone. Told after
        // what that side still had to say was handed on and its end was told.
        std::function<void(Side from, const NetworkError& error)> sendFailed;
    };

    // Takes over the sockets (and TLS sessions) of both connections, which must be
    // connected and not carrying anything yet; they are spent from then on (cancel()
    // does nothing more). Null when it cannot start for want of a descriptor or a
    // thread: the connections are then closed, or left for their cancel().
    static std::unique_ptr<TcpRelay> start(NetworkConnection& first, NetworkConnection& second, Handlers handlers);

    // Ends both sides in order (end()). No handler runs once it returns, except one on
    // the calling thread; the ending goes on by itself. Over TLS it returns once both
    // goodbyes are said and the sessions are gone (unless called from a handler).
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // Ends that side's connection in order, as NetworkConnection::cancel() does: TLS
    // says goodbye and its sending side is shut down, so its peer still reads what was
    // sent, and what the peer still sends is read and dropped until it closes too (at
    // most a few seconds). Bytes for it from the other side are dropped from now on.
    void end(Side side);

    // Whether that side's peer has ended its stream (or reset it), read or not.
    bool peerHasEnded(Side side) const;

    struct State;
    explicit TcpRelay(std::shared_ptr<State> state);

private:
    std::shared_ptr<State> state_;
};
