#include "Platform/Network/TcpRelay.h"

#include "Platform/Network/NetworkInternals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;
using Side = TcpRelay::Side;
// When each side was ended, if it was.
using EndedAt = std::array<std::optional<Steady::time_point>, 2>;

constexpr size_t chunkSize = 65536;

// A relay whose peers answered within this long looks for their next bytes without
// sleeping for that long before it waits for them: on a fast link (a database on this
// machine) a sleeping thread's wake-up costs as much as the rest of the hop. One whose
// peers take longer (a cloud server) never spins. Ample, as a relay that slept sees
// its peers answer later by its own wake-up.
constexpr std::chrono::microseconds spinLimit{200};

// One relay spins at a time, so that busy sessions never take more than a core from
// the programs they serve.
std::atomic<bool> spinning{false};

size_t indexOf(Side side) { return side == Side::first ? 0 : 1; }
Side otherThan(Side side) { return side == Side::first ? Side::second : Side::first; }

NetworkError errorOf(int code) { return {{code, std::system_category()}, std::system_category().message(code)}; }

bool transient(int error) { return error == EINTR || error == EAGAIN || error == EWOULDBLOCK; }

// Bytes read from one side and not yet handed to the other.
struct Direction {
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(chunkSize);
    size_t begin = 0;
    size_t end = 0;
    bool finished = false; // nothing more is read from its side

    bool holding() const { return begin < end; }
    void drop() { begin = end = 0; }
};

} // namespace

// Shared by the handle and the thread: whichever goes last closes the descriptors.
struct TcpRelay::State {
    std::array<int, 2> sockets{-1, -1}; // non-blocking
    int wake = -1;                       // an eventfd, written when a side is ended

    std::mutex mutex; // guards endedAt
    EndedAt endedAt;

    // Held while a handler runs; the handle's end takes the handlers away under it, so
    // that none runs afterwards. Recursive: that end may come from a handler.
    std::recursive_mutex calling;
    Handlers handlers;
    bool detached = false;

    // The relay thread's own.
    std::array<Direction, 2> directions; // by the side read from

    ~State()
    {
        for (const int fd : sockets) {
            if (fd >= 0) close(fd);
        }
        if (wake >= 0) close(wake);
    }

    void end(Side side)
    {
        {
            std::lock_guard lock(mutex);
            auto& ended = endedAt[indexOf(side)];
            if (ended) return;
            ended = Steady::now();
        }
        // Its peer reads an orderly end after what was handed on before.
        shutdown(sockets[indexOf(side)], SHUT_WR);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
    }

    EndedAt endedNow()
    {
        std::lock_guard lock(mutex);
        return endedAt;
    }

    template <class Call>
    void tell(Call&& call)
    {
        std::lock_guard lock(calling);
        if (!detached) call(handlers);
    }

    // Hands on what the direction holds, as far as the other side takes it now.
    // Whether anything happened.
    bool handOn(Side from, const EndedAt& ended)
    {
        Direction& direction = directions[indexOf(from)];
        const Side to = otherThan(from);
        // Bytes for an ended side are dropped.
        if (ended[indexOf(to)]) {
            direction.drop();
            return true;
        }
        const ssize_t sent = send(sockets[indexOf(to)], direction.buffer.get() + direction.begin,
                                  direction.end - direction.begin, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            direction.begin += static_cast<size_t>(sent);
            if (!direction.holding()) direction.drop();
            return true;
        }
        const int error = errno;
        if (transient(error)) return error == EINTR;
        direction.drop();
        const NetworkError failure = errorOf(error);
        tell([&](const Handlers& handlers) { if (handlers.sendFailed) handlers.sendFailed(from, failure); });
        return true;
    }

    // One step of one direction: hands on what it holds, or reads the next chunk and
    // hands it on. Whether anything happened.
    bool step(Side from, const EndedAt& ended, Steady::time_point now)
    {
        Direction& direction = directions[indexOf(from)];
        if (direction.finished) return false;
        const auto& endedFrom = ended[indexOf(from)];
        // An ended side is drained until its peer closes too, for a while at most.
        if (endedFrom && now >= *endedFrom + closingLimit) {
            direction.finished = true;
            direction.drop();
            return true;
        }
        if (direction.holding()) return handOn(from, ended);
        const ssize_t length = recv(sockets[indexOf(from)], direction.buffer.get(), chunkSize, MSG_DONTWAIT);
        if (length > 0) {
            if (endedFrom) return true;
            tell([&](const Handlers& handlers) { if (handlers.passing) handlers.passing(from); });
            direction.end = static_cast<size_t>(length);
            handOn(from, endedNow());
            return true;
        }
        const int error = length < 0 ? errno : 0;
        if (length < 0 && transient(error)) return error == EINTR;
        direction.finished = true;
        if (endedFrom) return true;
        if (error == 0) {
            tell([&](const Handlers& handlers) { if (handlers.ended) handlers.ended(from, nullptr); });
        } else {
            const NetworkError failure = errorOf(error);
            tell([&](const Handlers& handlers) { if (handlers.ended) handlers.ended(from, &failure); });
        }
        return true;
    }

    // Until a direction can go on, an end is asked for, or an ended side's drain is
    // over; looking without sleeping for a moment first when `spin`. False when it
    // failed.
    bool wait(const EndedAt& ended, Steady::time_point now, bool spin)
    {
        std::array<pollfd, 3> ready{};
        std::optional<Steady::time_point> drainedBy;
        for (const Side side : {Side::first, Side::second}) {
            const Direction& reading = directions[indexOf(side)];
            const Direction& writing = directions[indexOf(otherThan(side))];
            short events = 0;
            if (!reading.finished && !reading.holding()) events |= POLLIN;
            if (!writing.finished && writing.holding()) events |= POLLOUT;
            // A descriptor with nothing to wait for stays out: a hung-up one would
            // report its hang-up at once, again and again.
            ready[indexOf(side)] = {events != 0 ? sockets[indexOf(side)] : -1, events, 0};
            if (const auto& endedAt = ended[indexOf(side)]; endedAt && !reading.finished)
                drainedBy = std::min(drainedBy.value_or(Steady::time_point::max()), *endedAt + closingLimit);
        }
        ready[2] = {wake, POLLIN, 0};
        int found = 0;
        if (spin) {
            const auto until = now + spinLimit;
            // Giving way at each look, so that a peer that runs on this core (the one
            // being waited for, perhaps) is not held up by the wait.
            while ((found = poll(ready.data(), ready.size(), 0)) == 0 && Steady::now() < until) sched_yield();
        }
        if (found == 0) {
            int timeout = -1;
            if (drainedBy)
                timeout = static_cast<int>(
                    std::max<int64_t>(0, std::chrono::ceil<Milliseconds>(*drainedBy - Steady::now()).count()));
            found = poll(ready.data(), ready.size(), timeout);
        }
        if (found < 0) return errno == EINTR;
        if (ready[2].revents != 0) {
            uint64_t count;
            [[maybe_unused]] const ssize_t read = ::read(wake, &count, sizeof count);
        }
        return true;
    }

    // Both directions, until neither side is read from any more.
    void run()
    {
        pthread_setname_np(pthread_self(), "tcp-relay");
        auto lastProgress = Steady::now();
        bool peersAreQuick = true;
        while (!directions[0].finished || !directions[1].finished) {
            const auto ended = endedNow();
            const auto now = Steady::now();
            bool progress = false;
            for (const Side side : {Side::first, Side::second}) progress = step(side, ended, now) || progress;
            if (progress) {
                lastProgress = now;
                continue;
            }
            const bool spin = peersAreQuick && !spinning.exchange(true);
            const bool waited = wait(ended, now, spin);
            if (spin) spinning.store(false);
            if (!waited) return;
            peersAreQuick = Steady::now() - lastProgress <= spinLimit;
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
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
    }
    state->handlers = std::move(handlers);
    // No handler runs before the thread is under way, or at all when it cannot start.
    std::lock_guard calling(state->calling);
    try {
        std::thread([state] { state->run(); }).detach();
    } catch (const std::system_error&) {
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
