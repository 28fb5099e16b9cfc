#include "Platform/Network/TcpRelay.h"

#include "Platform/Network/NetworkInternals.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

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
#include <condition_variable>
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

// What one read or write came to: bytes moved, or what to wait for before trying
// again, or the end of the stream, or a failure.
struct Moved {
    size_t length = 0;
    short waitFor = 0;
    bool endOfStream = false;
    std::optional<NetworkError> failure = std::nullopt;
};

// One side's connection: its socket and, over TLS, the session spoken on it.
struct Endpoint {
    int socket = -1; // non-blocking
    SslPointer tls;
    bool tlsFailed = false; // OpenSSL says no goodbye may follow then
    bool saidGoodbye = false; // its sending side is shut down
    // Handing on to it failed: nothing more goes to it. Told once reading from it is
    // over too, as what it said before it broke off (a TLS alert, a server's last
    // error) may tell why.
    bool broken = false;
    std::optional<NetworkError> sendFailure;
    // The end or failure a TLS read came to after bytes it returned: the next read's.
    std::optional<Moved> nextRead;
};

Moved movedBySocket(ssize_t length, short waitFor)
{
    if (length > 0) return {.length = static_cast<size_t>(length)};
    if (length == 0) return {.endOfStream = true};
    const int error = errno;
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) return {.waitFor = waitFor};
    return {.failure = errorOf(error)};
}

Moved movedByTls(Endpoint& endpoint, int result)
{
    if (result > 0) return {.length = static_cast<size_t>(result)};
    TlsOutcome outcome = tlsOutcome(endpoint.tls.get(), result);
    endpoint.tlsFailed = endpoint.tlsFailed || outcome.failure.has_value();
    return {.waitFor = outcome.waitFor, .endOfStream = outcome.endOfStream, .failure = std::move(outcome.failure)};
}

// What the socket itself holds, TLS or not.
Moved receiveRaw(const Endpoint& from, char* buffer, size_t size)
{
    return movedBySocket(recv(from.socket, buffer, size, MSG_DONTWAIT), POLLIN);
}

Moved read(Endpoint& from, char* buffer, size_t size)
{
    if (!from.tls) return receiveRaw(from, buffer, size);
    if (from.nextRead) {
        Moved read = std::move(*from.nextRead);
        from.nextRead.reset();
        return read;
    }
    ERR_clear_error();
    Moved read = movedByTls(from, SSL_read(from.tls.get(), buffer, static_cast<int>(size)));
    // A read returns one record; the next ones already here go along in the same send.
    while (read.length > 0 && read.length < size && SSL_has_pending(from.tls.get())) {
        const int result = SSL_read(from.tls.get(), buffer + read.length, static_cast<int>(size - read.length));
        Moved more = movedByTls(from, result);
        if (more.length == 0) {
            if (more.waitFor == 0) from.nextRead = std::move(more);
            break;
        }
        read.length += more.length;
    }
    return read;
}

Moved write(Endpoint& to, const char* bytes, size_t size)
{
    if (!to.tls) return movedBySocket(send(to.socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT), POLLOUT);
    ERR_clear_error();
    return movedByTls(to, SSL_write(to.tls.get(), bytes, static_cast<int>(size)));
}

// Bytes read from one side and not yet handed to the other.
struct Direction {
    std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(chunkSize);
    size_t begin = 0;
    size_t end = 0;
    bool finished = false; // nothing more is read from its side
    // What the last read from its side, and the last hand-on to the other, waited for:
    // a TLS session may need to write in order to read, and the other way round.
    short readWaitsFor = POLLIN;
    short sendWaitsFor = POLLOUT;

    bool holding() const { return begin < end; }
    void drop() { begin = end = 0; }
};

} // namespace

// Shared by the handle and the thread: whichever goes last closes the descriptors.
struct TcpRelay::State {
    std::array<Endpoint, 2> endpoints;
    int wake = -1; // an eventfd, written when a side is ended

    std::mutex mutex; // guards endedAt and holdsSessions
    EndedAt endedAt;
    // Whether a TLS session is still in use. The handle waits for the goodbyes that end
    // them: OpenSSL cleans up as the program exits, and a session freed after that
    // would crash it.
    bool holdsSessions = false;
    std::condition_variable sessionsGone;
    std::thread::id thread; // the relay's

    // Held while a handler runs; the handle's end takes the handlers away under it, so
    // that none runs afterwards. Recursive: that end may come from a handler.
    std::recursive_mutex calling;
    Handlers handlers;
    bool detached = false;

    // The relay thread's own.
    std::array<Direction, 2> directions; // by the side read from

    ~State()
    {
        for (auto& endpoint : endpoints) {
            endpoint.tls.reset();
            if (endpoint.socket >= 0) close(endpoint.socket);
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
        // The relay's thread says goodbye: a TLS session is used on that thread only.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake, &one, sizeof one);
    }

    EndedAt endedNow()
    {
        std::lock_guard lock(mutex);
        return endedAt;
    }

    // Its peer reads an orderly end after what was handed on before: TLS's goodbye, if
    // the socket takes it now, then the end of the stream.
    void sayGoodbye(Endpoint& endpoint)
    {
        if (endpoint.tls && !endpoint.tlsFailed) {
            ERR_clear_error();
            SSL_shutdown(endpoint.tls.get());
        }
        shutdown(endpoint.socket, SHUT_WR);
        endpoint.saidGoodbye = true;
        // Not used any more: what the peer still sends is drained unread.
        endpoint.tls.reset();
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
        Endpoint& endpoint = endpoints[indexOf(to)];
        // Bytes for an ended side are dropped.
        if (ended[indexOf(to)] || endpoint.broken) {
            direction.drop();
            return true;
        }
        const Moved sent = write(endpoint, direction.buffer.get() + direction.begin, direction.end - direction.begin);
        if (sent.length > 0) {
            direction.begin += sent.length;
            if (!direction.holding()) direction.drop();
            return true;
        }
        if (sent.waitFor != 0) {
            direction.sendWaitsFor = sent.waitFor;
            return false;
        }
        direction.drop();
        endpoint.broken = true;
        endpoint.sendFailure = sent.failure.value_or(errorOf(EPIPE));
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
        Endpoint& endpoint = endpoints[indexOf(from)];
        // What an ended side still sends is dropped unread, TLS or not.
        const Moved received = endedFrom ? receiveRaw(endpoint, direction.buffer.get(), chunkSize)
                                         : read(endpoint, direction.buffer.get(), chunkSize);
        if (received.length > 0) {
            if (endedFrom) return true;
            tell([&](const Handlers& handlers) { if (handlers.passing) handlers.passing(from); });
            direction.end = received.length;
            handOn(from, endedNow());
            return true;
        }
        if (received.waitFor != 0) {
            direction.readWaitsFor = received.waitFor;
            return false;
        }
        direction.finished = true;
        if (endedFrom) return true;
        const NetworkError* failure = received.failure ? &*received.failure : nullptr;
        tell([&](const Handlers& handlers) { if (handlers.ended) handlers.ended(from, failure); });
        return true;
    }

    // Tells that handing on to the side failed, once nothing more is read from it.
    // Whether it told.
    bool tellSendFailure(Side to)
    {
        Endpoint& endpoint = endpoints[indexOf(to)];
        if (!endpoint.sendFailure || !directions[indexOf(to)].finished) return false;
        const NetworkError failure = std::move(*endpoint.sendFailure);
        endpoint.sendFailure.reset();
        tell([&](const Handlers& handlers) { if (handlers.sendFailed) handlers.sendFailed(otherThan(to), failure); });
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
            if (!reading.finished && !reading.holding()) events |= reading.readWaitsFor;
            if (!writing.finished && writing.holding()) events |= writing.sendWaitsFor;
            // A descriptor with nothing to wait for stays out: a hung-up one would
            // report its hang-up at once, again and again.
            ready[indexOf(side)] = {events != 0 ? endpoints[indexOf(side)].socket : -1, events, 0};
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

    // Once both goodbyes are said: this thread's own OpenSSL state goes with the
    // sessions, as the thread may outlast the library.
    void releaseSessions()
    {
        if (!holdsSessions) return;
        OPENSSL_thread_stop();
        std::lock_guard lock(mutex);
        holdsSessions = false;
        sessionsGone.notify_all();
    }

    bool over() const
    {
        for (size_t side = 0; side < 2; ++side) {
            if (!directions[side].finished || !endpoints[side].saidGoodbye) return false;
        }
        return true;
    }

    // Both directions, until both sides are ended and neither is read from any more.
    void run()
    {
        blockSigpipe();
        auto lastProgress = Steady::now();
        bool peersAreQuick = true;
        while (!over()) {
            const auto ended = endedNow();
            const auto now = Steady::now();
            bool progress = false;
            for (size_t side = 0; side < 2; ++side) {
                if (ended[side] && !endpoints[side].saidGoodbye) {
                    sayGoodbye(endpoints[side]);
                    progress = true;
                    if (endpoints[0].saidGoodbye && endpoints[1].saidGoodbye) releaseSessions();
                }
            }
            for (const Side side : {Side::first, Side::second}) progress = step(side, ended, now) || progress;
            for (const Side side : {Side::first, Side::second}) progress = tellSendFailure(side) || progress;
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
    size_t side = 0;
    for (NetworkConnection* connection : {&first, &second}) {
        auto [fd, tls] = releaseConnection(*connection);
        Endpoint& endpoint = state->endpoints[side++];
        endpoint.socket = fd;
        endpoint.tls = std::move(tls);
        if (fd < 0) return nullptr;
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
    }
    state->holdsSessions = state->endpoints[0].tls || state->endpoints[1].tls;
    state->handlers = std::move(handlers);
    // No handler runs before the thread is under way, or at all when it cannot start.
    std::lock_guard calling(state->calling);
    try {
        std::thread relaying([state] { state->run(); });
        // Named before start() returns, so that it shows as the relay's at once.
        pthread_setname_np(relaying.native_handle(), "tcp-relay");
        state->thread = relaying.get_id();
        relaying.detach();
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
    // The goodbyes come at once; from a handler they come once it has returned.
    if (std::this_thread::get_id() == state_->thread) return;
    std::unique_lock lock(state_->mutex);
    state_->sessionsGone.wait_for(lock, closingLimit, [this] { return !state_->holdsSessions; });
}

void TcpRelay::end(Side side) { state_->end(side); }

bool TcpRelay::peerHasEnded(Side side) const { return ::peerHasEnded(state_->endpoints[indexOf(side)].socket); }
