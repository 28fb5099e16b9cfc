// Forwards DaVinci Resolve's PostgreSQL connections from 127.0.0.1:5432 to the cloud
// library named in connection.json, byte for byte in both directions, over plain TCP
// or, with a client certificate in the settings, over TLS that trusts only the
// settings' CA certificates. It keeps its listener in step with the settings file,
// retries 10 s after a failure, uses only settings that are this user's own, accepts
// only connections made by programs of its own user (at most maxSessions at once),
// refuses connections while the rejection breaker pauses or a login block applies,
// and reports its state only by writing status.json.
//
// One object for the life of the helper. reloadIfNeeded() and stop() may be called
// from any thread; they return at once and run, in call order, on the forwarder's own
// queue, where everything else happens too, apart from the relaying: each forwarded
// pair is connected on one of a few relay queues, which report back to the forwarder's
// queue, and then relayed by a thread of its own.
// status.json is written by a thread of its own, at most a few times a second.
#pragma once

#include "OrvoResolveHelper/ResolveCloudRefusalLog.h"
#include "OrvoResolveHelper/ResolveCloudStatusPublisher.h"
#include "Platform/Files/Files.h"
#include "Platform/Network/NetworkConnection.h"
#include "Platform/Network/NetworkQueue.h"
#include "Platform/Network/SocketOwner.h"
#include "Platform/Network/TcpListener.h"
#include "Platform/Network/TlsCertificate.h"
#include "Platform/Network/TlsClientContext.h"
#include "Platform/Network/TlsIdentity.h"
#include "Platform/Process/Clock.h"
#include "Resolve/CloudLibrary/ResolveCloudConnection.h"
#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "Resolve/CloudLibrary/ResolveCloudLoginBlock.h"
#include "Resolve/CloudLibrary/ResolveCloudRejectionBreaker.h"
#include "Resolve/CloudLibrary/ResolveCloudStatus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ResolveCloudForwarder {
public:
    struct Options {
        uint16_t listenPort = ResolveCloudLibraryFiles::resolvePort;
        // The folder of the cloud-library files; empty: ResolveCloudLibraryFiles::directory().
        std::string folder;
        // Who opened an accepted connection: the kernel's answer unless a test stands in.
        std::function<SocketOwner::Peer(const NetworkConnection&)> peerOwner;
    };

    // Forwarded sessions open at once; the next connection is refused until one ends.
    static constexpr size_t maxSessions = 256;
    // Relay threads at most (and at most one a core).
    static constexpr unsigned relayThreads = 8;
    // How long forwarding outlasts settings that cannot be read: one tick of the agent.
    static constexpr std::chrono::seconds unreadableGrace{2};

    // Reads no file and writes none.
    ResolveCloudForwarder();
    explicit ResolveCloudForwarder(Options options);
    // Ends the queues and drops what is open; status.json gets only what was published
    // before: call stop() and waitForQueuedWork() first.
    ~ResolveCloudForwarder();
    ResolveCloudForwarder(const ResolveCloudForwarder&) = delete;
    ResolveCloudForwarder& operator=(const ResolveCloudForwarder&) = delete;

    // Starts, restarts or stops forwarding when connection.json appeared, its settings
    // changed or it went away, and retries a failed start once its 10 s have passed.
    // The file is read again whenever its stamp changed, whatever its modification time
    // says; the same settings in it (a touch, a new updatedAt alone) cut no session.
    // While forwarding, a file that cannot be read, or is gone, stops it only when it
    // still is, unchanged, at a check unreadableGrace or more later: a file written in
    // place is empty for a moment, and one written again between two checks could be
    // read in between.
    void reloadIfNeeded();
    // Closes the listener and every forwarded connection; status "off".
    void stop();
    // Waits until the work asked for before this call has run and its status is in
    // status.json, at most `limit`: a helper that quits calls stop() and then this
    // (about 1 s), so that status.json never says "listening" for a helper that is
    // gone. False when the limit passed.
    bool waitForQueuedWork(std::chrono::milliseconds limit);

private:
    using Steady = std::chrono::steady_clock;
    struct Pipe;

    void reloadLocked();
    // Whether forwarding goes on for now though the settings cannot be read at this
    // check; `stamp` is the file's (none: it is gone).
    bool outlastsUnreadableSettings(const std::optional<Files::Stamp>& stamp, Date now);
    void stopLocked(const std::string& reason);
    void fail(const std::string& text);
    void startLocked(const ResolveCloudConnection& settings);
    void teardownLocked();
    void listenerReady();
    void listenerFailed(const NetworkError& error);
    void portBusy();
    bool acceptsPeer(const NetworkConnection& inbound);
    void logRefusal(ResolveCloudRefusalLog& refusals, const std::string& why);
    // A failure to start is logged when it begins, not at every retry of the same, and
    // once more when a start gets past it, another failure takes its place or the
    // settings are gone.
    void logProblem(const std::string& text);
    void problemOver();
    void accept(std::unique_ptr<NetworkConnection> inbound);
    NetworkConnection::Parameters makeOutboundParameters() const;
    void inboundStateChanged(const std::shared_ptr<Pipe>& pipe, const NetworkError* failure);
    void outboundStateChanged(const std::shared_ptr<Pipe>& pipe, const NetworkError* failure);
    // From a relay: the forwarder's lastError_, set on its own queue, and the log's
    // line for a failed cloud connection when one is due.
    void tellLastError(std::string text);
    // From here on, every function of a pair runs under its mutex.
    void startRelayingIfReady(const std::shared_ptr<Pipe>& pipe);
    // Bytes read from that side go on (unless their side was ended): notes who spoke last.
    static void passing(Pipe& pipe, bool fromServer);
    void readEnded(const std::shared_ptr<Pipe>& pipe, bool fromServer, const NetworkError* error);
    // Ends that side's connection in order.
    static void endSide(Pipe& pipe, bool server);
    // The first end of stream or error of either side, read from the server's side or not.
    void closeAtEnd(const std::shared_ptr<Pipe>& pipe, bool fromServer);
    // On the pipe's relay; the forwarder's queue then learns of it in pipeClosed().
    void close(const std::shared_ptr<Pipe>& pipe, bool serverClosedFirst);
    void pipeClosed(uint64_t id, std::optional<Steady::time_point> connectedAt, Steady::time_point endedAt,
                    bool serverClosedFirst);
    std::optional<ResolveCloudLoginBlock> activeLoginBlock(Date now);
    void publish();

    const Options options_;
    const std::string folder_;
    ResolveCloudStatusPublisher status_;
    // Declared before the sockets, so that these are gone before the queues.
    NetworkQueue queue_;
    std::vector<std::unique_ptr<NetworkQueue>> relays_;
    const std::string loginBlockPath_;

    // Everything below is touched only on queue_.
    std::unique_ptr<TcpListener> listener_;
    std::optional<ResolveCloudConnection> connection_; // the settings in force
    std::optional<Files::Stamp> loadedStamp_;           // of connection.json when last loaded
    // While forwarding, settings that could not be read: since which check, and the
    // file's stamp then (none: it was gone).
    struct Unreadable {
        Date since;
        std::optional<Files::Stamp> stamp;
    };
    std::optional<Unreadable> unreadable_;
    std::optional<TlsIdentity> identity_;
    std::vector<TlsCertificate> anchors_;
    std::shared_ptr<const TlsClientContext> tls_; // identity_ and anchors_, ready for connections
    std::map<uint64_t, std::shared_ptr<Pipe>> pipes_; // every open pair; its size is activeConnections
    uint64_t lastPipeId_ = 0;
    size_t nextRelay_ = 0; // relays take new pairs in turn
    std::optional<int64_t> lastConnectMs_;
    std::optional<std::string> lastError_;
    ResolveCloudStatus::State state_ = ResolveCloudStatus::State::off;
    std::string message_ = "Cloud library off";
    std::optional<Date> retryAt_; // an unchanged settings file gets no new start before this
    ResolveCloudRejectionBreaker breaker_;
    std::optional<std::string> loadedFingerprint_; // login of the settings last started
    bool toldPeerCheckMissing_ = false;
    // Refused local connections, by why: a flood by another user logs a few lines a minute.
    ResolveCloudRefusalLog otherUsers_{"of other users"};
    ResolveCloudRefusalLog unidentified_{"whose program could not be identified"};
    ResolveCloudRefusalLog unchecked_{"whose user could not be told"};
    // Connections to the cloud library that failed or broke off (a certificate the
    // settings' CA did not sign): Resolve tries again and again.
    ResolveCloudRefusalLog cloudFailures_{"to the cloud library", "connection", "lost"};
    std::optional<std::string> loggedProblem_; // the failure to start logged last, while it lasts
    bool toldSessionsCapped_ = false;
    std::optional<Files::Stamp> loginBlockStamp_; // of login-block.json when last read
    std::optional<ResolveCloudLoginBlock> loginBlock_;
};
