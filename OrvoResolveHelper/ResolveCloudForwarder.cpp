#include "OrvoResolveHelper/ResolveCloudForwarder.h"

#include "OrvoResolveHelper/ResolveCloudCertificates.h"
#include "Platform/Files/Files.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Network/TcpRelay.h"
#include "Platform/Process/Log.h"
#include "Resolve/CloudLibrary/ResolveCloudLoginGuard.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace {

constexpr const char* category = "resolve-cloud";
constexpr const char* offMessage = "Cloud library off";
constexpr auto retryDelay = std::chrono::seconds(10);
constexpr const char* listenAddress = "127.0.0.1";
// How long a server that spoke last may take to end by itself once the client hung up:
// a refused login's server process ends within moments; a server waiting for a
// password never does.
constexpr auto serverEndWait = std::chrono::seconds(2);

const std::string unreachable = "Can’t reach the cloud library: ";
const std::string tripped = "The cloud library kept refusing new connections, most likely the login. "
                            "Paused so Supabase doesn’t ban this network.";

std::string timeText(Date date) { return Iso8601::formatUTC(date, false); }

} // namespace

// One forwarded connection: Resolve's side and the cloud library's side. Owned by
// pipes_; the handlers of its connections hold it weakly. Its connections are made on
// its relay queue; a TcpRelay carries its bytes on a thread of its own once both sides
// are ready. All but `id` and `relay` is touched only under `mutex`.
struct ResolveCloudForwarder::Pipe {
    uint64_t id = 0;
    NetworkQueue* relay = nullptr;
    std::mutex mutex;
    std::unique_ptr<NetworkConnection> inbound;
    std::unique_ptr<NetworkConnection> outbound;
    bool inboundReady = false;
    bool outboundReady = false;
    bool relaying = false;
    bool closed = false;
    Steady::time_point startedAt;
    std::optional<Steady::time_point> connectedAt;
    std::optional<bool> lastChunkFromServer; // which side sent the latest bytes relayed
    bool clientGone = false; // the client's end is held back while the server may end by itself
    // Last, so that it is gone, and none of its handlers runs, before the rest goes.
    std::unique_ptr<TcpRelay> tcpRelay;
};

namespace {

// Whether the server ended the session, for the rejection breaker, when its end was
// read first: unless it answered the client, whose bytes were the last relayed (a
// goodbye, or a start the server turned down without a word, which cannot be told
// apart). A client's goodbye and its own end race each other over a fast link.
bool serverEndedFirst(const std::optional<bool>& lastChunkFromServer) { return lastChunkFromServer != false; }

TcpRelay::Side sideOf(bool server) { return server ? TcpRelay::Side::second : TcpRelay::Side::first; }

// Runs the work on the pair, unless it is gone or closed, in its turn with whatever
// else touches it.
template <class Pipe, class Work>
void inTurn(const std::weak_ptr<Pipe>& weak, Work&& work)
{
    const auto pipe = weak.lock();
    if (!pipe) return;
    std::lock_guard lock(pipe->mutex);
    if (!pipe->closed) work(pipe);
}

} // namespace

ResolveCloudForwarder::ResolveCloudForwarder() : ResolveCloudForwarder(Options{}) {}

ResolveCloudForwarder::ResolveCloudForwarder(Options options)
    : options_(std::move(options))
    , folder_(options_.folder.empty() ? ResolveCloudLibraryFiles::directory() : options_.folder)
    , status_(folder_)
    , queue_("com.stavra.orvo.resolve-cloud")
    , loginBlockPath_(ResolveCloudLibraryFiles::loginBlockURL(folder_))
{
    // Several sessions relay side by side, as many as there are cores at most.
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < std::min(relayThreads, cores); ++i)
        relays_.push_back(std::make_unique<NetworkQueue>("resolve-relay-" + std::to_string(i)));
}

ResolveCloudForwarder::~ResolveCloudForwarder()
{
    // No handler may run while the members go.
    queue_.shutdown();
    for (const auto& relay : relays_) relay->shutdown();
}

void ResolveCloudForwarder::reloadIfNeeded()
{
    queue_.async([this] { reloadLocked(); });
}

void ResolveCloudForwarder::stop()
{
    queue_.async([this] { stopLocked(offMessage); });
}

bool ResolveCloudForwarder::waitForQueuedWork(std::chrono::milliseconds limit)
{
    const auto deadline = Steady::now() + limit;
    if (!queue_.waitForQueuedWork(limit)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    return status_.flush(std::max(left, std::chrono::milliseconds(0)));
}

void ResolveCloudForwarder::reloadLocked()
{
    const Date now = Clock::now();
    for (auto* refusals : {&otherUsers_, &unidentified_, &unchecked_, &cloudFailures_}) {
        if (const auto line = refusals->due(now)) Log::write(line->level, category, line->text);
    }
    // Taken before the file is read: a change made while it is read shows as a new stamp
    // at the next check, and the file is read again then.
    const auto stamp = ResolveCloudLibraryFiles::connectionStamp(folder_);
    if (!stamp) {
        if (outlastsUnreadableSettings(stamp, now)) return;
        problemOver();
        if (connection_ || listener_) stopLocked(offMessage);
        return;
    }
    if (stamp == loadedStamp_) {
        if (listener_) return;
        if (retryAt_ && now < *retryAt_) return;
    }
    if (const auto problem = ResolveCloudLibraryFiles::foreignSettings(folder_)) {
        // Settings another user could have written might send this user's login anywhere.
        loadedStamp_ = stamp;
        connection_.reset();
        return fail(*problem);
    }
    const auto settings = ResolveCloudLibraryFiles::loadConnection(folder_);
    // The stamp stays the one of the settings in force, so the next check reads it again.
    if (!settings && outlastsUnreadableSettings(stamp, now)) return;
    loadedStamp_ = stamp;
    if (!settings) return fail("Couldn’t read the cloud library settings");
    unreadable_.reset();
    // A new time on the same settings (a touch, a restore, a sync tool, a new updatedAt
    // alone) changes nothing: the listener and every session stay.
    if (listener_ && connection_ && connection_->sameSettings(*settings)) return;
    startLocked(*settings);
}

bool ResolveCloudForwarder::outlastsUnreadableSettings(const std::optional<Files::Stamp>& stamp, Date now)
{
    // Without a listener there is no session that a moment's gap could cut.
    if (!listener_) return false;
    // A file changed since the last check was most likely whole in between (an editor
    // saving again): the wait begins anew.
    if (!unreadable_ || unreadable_->stamp != stamp) unreadable_ = Unreadable{now, stamp};
    return now - unreadable_->since < unreadableGrace;
}

void ResolveCloudForwarder::stopLocked(const std::string& reason)
{
    teardownLocked();
    connection_.reset();
    loadedStamp_.reset();
    identity_.reset();
    anchors_.clear();
    tls_.reset();
    state_ = ResolveCloudStatus::State::off;
    message_ = reason;
    lastError_.reset();
    publish();
}

void ResolveCloudForwarder::fail(const std::string& text)
{
    teardownLocked();
    state_ = ResolveCloudStatus::State::error;
    message_ = text;
    lastError_ = text;
    retryAt_ = Clock::now() + retryDelay;
    logProblem(text);
    publish();
}

void ResolveCloudForwarder::logProblem(const std::string& text)
{
    if (loggedProblem_ == text) return;
    // Another problem in its place: the one logged before is over.
    problemOver();
    loggedProblem_ = text;
    Log::error(category, text);
}

void ResolveCloudForwarder::problemOver()
{
    if (!loggedProblem_) return;
    Log::info(category, "No longer: " + *loggedProblem_);
    loggedProblem_.reset();
}

void ResolveCloudForwarder::teardownLocked()
{
    if (listener_) {
        listener_->cancel();
        listener_.reset();
    }
    unreadable_.reset();
    // Each pair is closed on its relay, which the closing keeps it alive for; it no
    // longer counts from now on.
    for (const auto& [id, pipe] : pipes_) {
        pipe->relay->async([this, pipe] {
            std::lock_guard lock(pipe->mutex);
            close(pipe, false);
        });
    }
    pipes_.clear();
}

void ResolveCloudForwarder::startLocked(const ResolveCloudConnection& settings)
{
    teardownLocked();
    if (const auto problem = ResolveCloudLoginGuard::pairingProblem(settings.host, settings.dbUser)) {
        connection_.reset();
        return fail(*problem);
    }
    // A restart with the same login keeps a running pause; a new login lifts it.
    const std::string fingerprint = ResolveCloudLoginGuard::fingerprint(settings);
    if (loadedFingerprint_ != fingerprint) {
        breaker_.reset();
        loadedFingerprint_ = fingerprint;
    }
    connection_ = settings;
    identity_.reset();
    anchors_.clear();
    tls_.reset();
    if (settings.usesClientCertificate()) {
        try {
            identity_ = ResolveCloudCertificates::loadIdentity(settings.clientP12Base64, settings.clientP12Password);
            anchors_ = ResolveCloudCertificates::loadCertificates(settings.serverCaPem);
            tls_ = TlsClientContext::make(*identity_, anchors_);
            if (!tls_) throw ResolveCloudCertificates::CertificateError::noIdentity();
        } catch (const ResolveCloudCertificates::CertificateError& error) {
            return fail(std::string("Cloud library certificate problem: ") + error.what());
        }
    }

    NetworkError error;
    auto listener = TcpListener::open(queue_, listenAddress, options_.listenPort, error);
    if (!listener) {
        // Linux finds a taken port when the listener is made, not once it runs.
        if (error.code == std::errc::address_in_use) return portBusy();
        return fail("Couldn’t open " + std::string(listenAddress) + ":" + std::to_string(options_.listenPort) + ": "
                    + error.description);
    }
    problemOver();
    listener_ = std::move(listener);
    state_ = ResolveCloudStatus::State::starting;
    message_ = "Starting cloud library…";
    publish();
    listener_->start({
        [this] { listenerReady(); },
        [this](std::unique_ptr<NetworkConnection> inbound) { accept(std::move(inbound)); },
        [this](const NetworkError& failure) { listenerFailed(failure); },
        [](const NetworkError* exhausted) {
            if (exhausted) {
                Log::error(category, "Accepting paused: " + exhausted->description);
            } else {
                Log::info(category, "Accepting again");
            }
        },
    });
}

void ResolveCloudForwarder::listenerReady()
{
    retryAt_.reset();
    state_ = ResolveCloudStatus::State::listening;
    message_ = "Cloud library ready · " + (connection_ ? connection_->host : std::string());
    lastError_.reset();
    Log::info(category, std::string("Listening on ") + listenAddress + ":" + std::to_string(options_.listenPort) + " → "
                            + (connection_ ? connection_->host : "?"));
    publish();
}

void ResolveCloudForwarder::listenerFailed(const NetworkError& error)
{
    if (error.code == std::errc::address_in_use) return portBusy();
    teardownLocked();
    state_ = ResolveCloudStatus::State::error;
    message_ = "Cloud library stopped: " + error.description;
    lastError_ = message_;
    retryAt_ = Clock::now() + retryDelay;
    publish();
}

void ResolveCloudForwarder::portBusy()
{
    // The settings got as far as the listener; the busy port is the agent's to tell.
    problemOver();
    teardownLocked();
    state_ = ResolveCloudStatus::State::portBusy;
    message_ = "Port " + std::to_string(options_.listenPort)
        + " is in use (Orvo’s local library or another Postgres). Quit it so Resolve can reach the cloud.";
    lastError_ = message_;
    retryAt_ = Clock::now() + retryDelay;
    publish();
}

bool ResolveCloudForwarder::acceptsPeer(const NetworkConnection& inbound)
{
    const auto peer = options_.peerOwner ? options_.peerOwner(inbound) : inbound.peerOwner();
    switch (peer.lookup) {
    case SocketOwner::Peer::Lookup::found:
        if (peer.uid == geteuid()) return true;
        logRefusal(otherUsers_, "Refused a local connection made by user " + std::to_string(peer.uid)
                                    + ": only this user’s programs may use the cloud library");
        return false;
    case SocketOwner::Peer::Lookup::notFound:
        logRefusal(unidentified_, "Refused a local connection whose program could not be identified");
        return false;
    case SocketOwner::Peer::Lookup::failed:
        logRefusal(unchecked_, "Refused a local connection: couldn’t tell which user made it ("
                                   + std::system_category().message(peer.error) + ")");
        return false;
    case SocketOwner::Peer::Lookup::unsupported:
        if (!toldPeerCheckMissing_) {
            toldPeerCheckMissing_ = true;
            Log::error(category, "This system can’t tell which user made a local connection; "
                                 "accepting connections from every local program");
        }
        return true;
    }
    return false;
}

void ResolveCloudForwarder::logRefusal(ResolveCloudRefusalLog& refusals, const std::string& why)
{
    if (const auto line = refusals.refused(why, Clock::now())) Log::write(line->level, category, line->text);
}

void ResolveCloudForwarder::accept(std::unique_ptr<NetworkConnection> inbound)
{
    // Each refusal closes the connection at once: Resolve sees it end, and a flood of
    // refused connections holds no descriptors.
    if (pipes_.size() >= maxSessions) {
        if (!toldSessionsCapped_) {
            toldSessionsCapped_ = true;
            Log::error(category, "Refused a local connection: " + std::to_string(maxSessions)
                                     + " forwarded sessions are open, no more until one ends");
        }
        return inbound->refuse();
    }
    if (toldSessionsCapped_) {
        toldSessionsCapped_ = false;
        Log::info(category, "Forwarding new sessions again");
    }
    if (!acceptsPeer(*inbound)) return inbound->refuse();
    if (!connection_) return inbound->refuse();
    const int64_t port = std::clamp<int64_t>(connection_->port, 0, 65535);
    if (port == 0) return inbound->refuse();
    if (!tls_ && connection_->usesClientCertificate()) return inbound->refuse();
    const Date now = Clock::now();
    if (breaker_.isPaused(now)) {
        inbound->refuse();
        return publish();
    }
    if (const auto block = activeLoginBlock(now)) {
        inbound->refuse();
        lastError_ = block->reason;
        return publish();
    }

    NetworkQueue& relay = *relays_[nextRelay_++ % relays_.size()];
    auto moved = inbound->moveTo(relay);
    if (!moved) return inbound->refuse();
    auto pipe = std::make_shared<Pipe>();
    pipe->id = ++lastPipeId_;
    pipe->relay = &relay;
    pipe->inbound = std::move(moved);
    pipe->outbound = NetworkConnection::to(relay, connection_->host, static_cast<uint16_t>(port), makeOutboundParameters());
    pipe->startedAt = Steady::now();
    pipes_[pipe->id] = pipe;
    const std::weak_ptr<Pipe> weak = pipe;
    relay.async([this, weak] {
        inTurn(weak, [&](const std::shared_ptr<Pipe>& pipe) {
            pipe->inbound->start([this, weak](const NetworkError* failure) {
                inTurn(weak, [&](const std::shared_ptr<Pipe>& pipe) { inboundStateChanged(pipe, failure); });
            });
            pipe->outbound->start([this, weak](const NetworkError* failure) {
                inTurn(weak, [&](const std::shared_ptr<Pipe>& pipe) { outboundStateChanged(pipe, failure); });
            });
        });
    });
    // The pair counts from now on, before the cloud side is reached.
    publish();
}

std::optional<ResolveCloudLoginBlock> ResolveCloudForwarder::activeLoginBlock(Date now)
{
    // Read again only when the file changed: every accepted connection asks.
    const auto stamp = Files::stamp(loginBlockPath_);
    if (stamp != loginBlockStamp_) {
        loginBlockStamp_ = stamp;
        loginBlock_ = stamp ? ResolveCloudLibraryFiles::loadLoginBlock(folder_) : std::nullopt;
    }
    if (!loginBlock_ || !loginBlock_->applies(*connection_, now)) return std::nullopt;
    return loginBlock_;
}

NetworkConnection::Parameters ResolveCloudForwarder::makeOutboundParameters() const
{
    NetworkConnection::Parameters parameters;
    parameters.noDelay = true;
    parameters.keepaliveIdle = std::chrono::seconds(10);
    parameters.keepaliveInterval = std::chrono::seconds(5);
    parameters.keepaliveCount = 3;
    parameters.dropTime = std::chrono::seconds(20);
    parameters.connectTimeout = std::chrono::seconds(15);
    parameters.tls = tls_;
    return parameters;
}

void ResolveCloudForwarder::inboundStateChanged(const std::shared_ptr<Pipe>& pipe, const NetworkError* failure)
{
    if (failure) return close(pipe, false);
    pipe->inboundReady = true;
    startRelayingIfReady(pipe);
}

void ResolveCloudForwarder::outboundStateChanged(const std::shared_ptr<Pipe>& pipe, const NetworkError* failure)
{
    if (failure) {
        tellLastError(unreachable + failure->description);
        return close(pipe, false);
    }
    pipe->outboundReady = true;
    const auto now = Steady::now();
    pipe->connectedAt = now;
    const int64_t connectMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - pipe->startedAt).count();
    queue_.async([this, connectMs] {
        lastConnectMs_ = connectMs;
        lastError_.reset();
        publish();
    });
    startRelayingIfReady(pipe);
}

void ResolveCloudForwarder::tellLastError(std::string text)
{
    queue_.async([this, text = std::move(text)] {
        lastError_ = text;
        logRefusal(cloudFailures_, text);
    });
}

void ResolveCloudForwarder::startRelayingIfReady(const std::shared_ptr<Pipe>& pipe)
{
    if (!pipe->inboundReady || !pipe->outboundReady || pipe->relaying || pipe->closed) return;
    pipe->relaying = true;
    // On a thread of the pair's own, with no hop through an event loop: while the
    // server answers quickly, its reply crosses without a thread waking up.
    const std::weak_ptr<Pipe> weak = pipe;
    auto fromServer = [](TcpRelay::Side from) { return from == sideOf(true); };
    pipe->tcpRelay = TcpRelay::start(
        *pipe->inbound, *pipe->outbound,
        {
            [this, weak, fromServer](TcpRelay::Side from) {
                // Bytes for a client that was ended are dropped by the relay itself.
                inTurn(weak, [&](const std::shared_ptr<Pipe>& pipe) { passing(*pipe, fromServer(from)); });
            },
            [this, weak, fromServer](TcpRelay::Side from, const NetworkError* error) {
                inTurn(weak, [&](const std::shared_ptr<Pipe>& pipe) { readEnded(pipe, fromServer(from), error); });
            },
            [this, weak](TcpRelay::Side, const NetworkError&) {
                inTurn(weak, [&](const std::shared_ptr<Pipe>& pipe) { close(pipe, false); });
            },
        });
    if (!pipe->tcpRelay) close(pipe, false);
}

void ResolveCloudForwarder::passing(Pipe& pipe, bool fromServer)
{
    // While the client's end is held back, the server's bytes have nowhere to go.
    if (!pipe.clientGone) pipe.lastChunkFromServer = fromServer;
}

void ResolveCloudForwarder::readEnded(const std::shared_ptr<Pipe>& pipe, bool fromServer, const NetworkError* error)
{
    if (error && fromServer) {
        // The cloud side broke off (a TLS alert refusing the client certificate
        // arrives this way): the user learns why.
        tellLastError(unreachable + error->description);
    }
    closeAtEnd(pipe, fromServer);
}

void ResolveCloudForwarder::endSide(Pipe& pipe, bool server)
{
    if (pipe.tcpRelay) return pipe.tcpRelay->end(sideOf(server));
    (server ? pipe.outbound : pipe.inbound)->cancel();
}

void ResolveCloudForwarder::closeAtEnd(const std::shared_ptr<Pipe>& pipe, bool fromServer)
{
    // The server's end came first, or while the client's end was held back from it.
    if (pipe->clientGone) return close(pipe, true);
    if (fromServer) return close(pipe, serverEndedFirst(pipe->lastChunkFromServer));
    const bool serverSpokeLast = pipe->lastChunkFromServer == true;
    // Both ends are in: the client's answers the server's last words (a refused login).
    const bool serverEnded = pipe->tcpRelay->peerHasEnded(sideOf(true));
    if (serverEnded) return close(pipe, serverSpokeLast);
    // The client hung up on something the server said early in the session: a refused
    // login, or a probe that never meant to answer the password request (pg_isready).
    // The server's end may still be on its way; one that comes before the client's end
    // is passed on is the server's own. Until then its bytes have nowhere to go.
    const bool quick = pipe->connectedAt
        && std::chrono::duration<double>(Steady::now() - *pipe->connectedAt).count()
            < ResolveCloudRejectionBreaker::quickClose;
    if (!quick || !serverSpokeLast) return close(pipe, false);
    pipe->clientGone = true;
    endSide(*pipe, false);
    const std::weak_ptr<Pipe> weak = pipe;
    pipe->relay->after(serverEndWait, [this, weak] {
        inTurn(weak, [&](const std::shared_ptr<Pipe>& pipe) { close(pipe, false); });
    });
}

void ResolveCloudForwarder::close(const std::shared_ptr<Pipe>& pipe, bool serverClosedFirst)
{
    if (pipe->closed) return;
    pipe->closed = true;
    endSide(*pipe, false);
    endSide(*pipe, true);
    queue_.async([this, id = pipe->id, connectedAt = pipe->connectedAt, endedAt = Steady::now(), serverClosedFirst] {
        pipeClosed(id, connectedAt, endedAt, serverClosedFirst);
    });
}

void ResolveCloudForwarder::pipeClosed(uint64_t id, std::optional<Steady::time_point> connectedAt,
                                       Steady::time_point endedAt, bool serverClosedFirst)
{
    // A pair of a teardown stopped counting then; its end still tells the breaker how
    // long it lasted.
    bool changed = pipes_.erase(id) > 0;
    if (connectedAt && breaker_.sessionEnded(*connectedAt, endedAt, serverClosedFirst)) {
        lastError_ = tripped;
        Log::error(category, tripped + " Until " + timeText(*breaker_.pausedUntil()));
        changed = true;
    }
    if (changed) publish();
}

void ResolveCloudForwarder::publish()
{
    ResolveCloudStatus status;
    status.state = state_;
    status.message = message_;
    if (connection_) status.host = connection_->host;
    status.activeConnections = static_cast<int64_t>(pipes_.size());
    status.lastConnectMs = lastConnectMs_;
    status.lastError = lastError_;
    const Date now = Clock::now();
    // A pause holds back connections to forward: with forwarding off there is none.
    const auto& until = breaker_.pausedUntil();
    if (state_ != ResolveCloudStatus::State::off && until && *until > now) status.pausedUntil = timeText(*until);
    status.updatedAt = timeText(now);
    status_.publish(std::move(status));
}
