#include "Platform/Network/TcpRelay.h"

#include "Platform/Network/NetworkInternals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;
using Side = TcpRelay::Side;

// Once a side was ended, how often the other direction looks whether its own side was
// ended too: the eventfd that woke it stays readable, so it cannot wait on it again.
constexpr std::chrono::milliseconds endingCheck{100};
constexpr size_t chunkSize = 65536;

size_t indexOf(Side side) { return side == Side::first ? 0 : 1; }
Side otherThan(Side side) { return side == Side::first ? Side::second : Side::first; }

NetworkError errorOf(int code) { return {{code, std::system_category()}, std::system_category().message(code)}; }

// 0, or the errno of the send that failed.
int sendAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += sent;
        length -= static_cast<size_t>(sent);
    }
    return 0;
}

} // namespace

// Shared by the handle and the two threads: whichever goes last closes the descriptors.
struct TcpRelay::State {
    std::array<int, 2> sockets{-1, -1}; // blocking from now on
    int wake = -1;                       // an eventfd, readable once a side was ended

    std::mutex mutex; // guards endedAt
    std::array<std::optional<Steady::time_point>, 2> endedAt;

    // Held while a handler runs; the handle's end takes the handlers away under it, so
    // that none runs afterwards. Recursive: that end may come from a handler.
    std::recursive_mutex calling;
    Handlers handlers;
    bool detached = false;

    ~State()
    {
        for (const int fd : sockets) {
            if (fd >= 0) close(fd);
        }
        if (wake >= 0) close(wake);
    }

    std::optional<Steady::time_point> endedAtOf(Side side)
    {
        std::lock_guard lock(mutex);
        return endedAt[indexOf(side)];
    }

    void end(Side side)
    {
        {
            std::lock_guard lock(mutex);
            auto& ended = endedAt[indexOf(side)];
            if (ended) return;
            ended = Steady::now();
        }
        // Wakes a send blocked on it, and its peer reads an orderly end after the rest.
        shutdown(sockets[indexOf(side)], SHUT_WR);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
    }

    template <class Call>
    void tell(Call&& call)
    {
        std::lock_guard lock(calling);
        if (!detached) call(handlers);
    }

    // Until the side has something to read, its end or an error; false once its
    // closing limit has passed. `othersEnding`: the wake was seen, and is not waited on.
    bool waitReadable(Side side, bool& othersEnding)
    {
        for (;;) {
            std::array<pollfd, 2> ready{{{sockets[indexOf(side)], POLLIN, 0}, {wake, POLLIN, 0}}};
            nfds_t count = othersEnding ? 1 : 2;
            int timeout = othersEnding ? static_cast<int>(endingCheck.count()) : -1;
            if (const auto ended = endedAtOf(side)) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ended + closingLimit - Steady::now());
                if (left.count() <= 0) return false;
                count = 1;
                timeout = static_cast<int>(left.count());
            }
            const int found = poll(ready.data(), count, timeout);
            if (found < 0 && errno != EINTR) return false;
            if (found <= 0) continue;
            if (ready[0].revents != 0) return true;
            othersEnding = true;
        }
    }

    // One direction: from `from` to the other side, until `from` ends, fails or has been
    // ended and drained.
    void run(Side from)
    {
        pthread_setname_np(pthread_self(), "tcp-relay");
        const Side to = otherThan(from);
        const int in = sockets[indexOf(from)];
        const int out = sockets[indexOf(to)];
        std::array<char, chunkSize> buffer;
        bool othersEnding = false;
        while (waitReadable(from, othersEnding)) {
            const ssize_t length = recv(in, buffer.data(), buffer.size(), MSG_DONTWAIT);
            const int readError = length < 0 ? errno : 0;
            if (length > 0) {
                // An ended side is drained: what its peer still sends goes nowhere.
                if (endedAtOf(from)) continue;
                tell([&](const Handlers& handlers) { if (handlers.passing) handlers.passing(from); });
                if (endedAtOf(to)) continue;
                const int error = sendAll(out, buffer.data(), static_cast<size_t>(length));
                if (error != 0 && !endedAtOf(to)) {
                    const NetworkError failure = errorOf(error);
                    tell([&](const Handlers& handlers) { if (handlers.sendFailed) handlers.sendFailed(from, failure); });
                }
                continue;
            }
            if (readError == EINTR || readError == EAGAIN || readError == EWOULDBLOCK) continue;
            if (endedAtOf(from)) return;
            if (readError == 0) {
                tell([&](const Handlers& handlers) { if (handlers.ended) handlers.ended(from, nullptr); });
            } else {
                const NetworkError failure = errorOf(readError);
                tell([&](const Handlers& handlers) { if (handlers.ended) handlers.ended(from, &failure); });
            }
            return;
        }
    }
};

std::unique_ptr<TcpRelay> TcpRelay::start(NetworkConnection& first, NetworkConnection& second, Handlers handlers)
{
    auto state = std::make_shared<State>();
    state->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake < 0) return nullptr;
    state->sockets = {first.releaseSocket(), second.releaseSocket()};
    for (const int fd : state->sockets) {
        if (fd < 0) return nullptr;
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return nullptr;
    }
    state->handlers = std::move(handlers);
    // No handler runs before both directions run, or at all when one cannot.
    std::lock_guard calling(state->calling);
    try {
        for (const Side side : {Side::first, Side::second}) std::thread([state, side] { state->run(side); }).detach();
    } catch (const std::system_error&) {
        // A direction that runs drains what it reads, and its thread closes the sockets.
        state->detached = true;
        state->end(Side::first);
        state->end(Side::second);
        return nullptr;
    }
    return std::make_unique<TcpRelay>(std::move(state));
}

TcpRelay::TcpRelay(std::shared_ptr<State> state) : state_(std::move(state)) {}

TcpRelay::~TcpRelay()
{
    {
        std::lock_guard lock(state_->calling);
        state_->detached = true;
    }
    end(Side::first);
    end(Side::second);
}

void TcpRelay::end(Side side) { state_->end(side); }

bool TcpRelay::peerHasEnded(Side side) const { return ::peerHasEnded(state_->sockets[indexOf(side)]); }
