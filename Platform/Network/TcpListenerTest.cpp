/*
 * Drives a TcpListener with real loopback sockets to check two things: that the sockets around it
 * are close-on-exec, and that a shortage of descriptors pauses accepting without losing the
 * listener or its connections. The fixture does its work with the listener and the connections on
 * one queue, while the test thread waits and polls. What the handlers record crosses between the
 * two through atomics and a mutex.
 */
#include "Platform/Network/TcpListener.h"

#include "Platform/Network/NetworkConnection.h"
#include "Platform/Network/NetworkInternals.h"
#include "Platform/Network/NetworkQueue.h"
#include "TestSupport/DescriptorLimit.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/FreePort.h"
#include "TestSupport/LoopbackListener.h"
#include "TestSupport/OpenDescriptors.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A listener on a free port with handlers that record what they were told; created,
// used and destroyed on its queue as the layer asks.
class Listening {
public:
    // When open() fails, listener_ stays null and nothing is started, so a test asserts
    // listening() before it connects.
    Listening() : port_(freeLoopbackPort())
    {
        onQueue([this] {
            NetworkError error;
            listener_ = TcpListener::open(queue_, "127.0.0.1", static_cast<uint16_t>(port_), error);
            if (!listener_) return;
            listener_->start({
                [] {},
                [this](std::unique_ptr<NetworkConnection> connection) {
                    accepted_.push_back(std::move(connection));
                    // Stored after the push, so a test that sees a count of 1 can ask for
                    // accepted(0) in its next queued work.
                    acceptedCount_ = accepted_.size();
                },
                [this](const NetworkError&) { failed_ = true; },
                [this](const NetworkError* cause) {
                    std::lock_guard lock(mutex_);
                    resting_.push_back(cause ? cause->code.value() : 0);
                },
            });
        });
    }
    ~Listening()
    {
        // The listener goes before the connections it delivered, and both go before shutdown(),
        // because this work still needs a running queue.
        onQueue([this] {
            listener_.reset();
            accepted_.clear();
        });
        queue_.shutdown();
    }

    // Runs the work on the queue and waits for it.
    void onQueue(std::function<void()> work)
    {
        // The queued lambda refers to `work` and `done` on this stack frame; the wait keeps both
        // alive until the work has run.
        std::promise<void> done;
        queue_.async([&] {
            work();
            done.set_value();
        });
        done.get_future().wait();
    }

    NetworkQueue& queue() { return queue_; }
    int port() const { return port_; }
    bool listening() const { return listener_ != nullptr; }
    size_t acceptedCount() const { return acceptedCount_; }
    bool failed() const { return failed_; }
    // What resting told, in order: the errno of each pause, 0 for each resumption.
    std::vector<int> resting() const
    {
        std::lock_guard lock(mutex_);
        return resting_;
    }
    // To be used inside onQueue(): accepted_ has no lock, and a later accept may move its
    // elements. An index not yet accepted throws from at().
    NetworkConnection& accepted(size_t index) { return *accepted_.at(index); }

private:
    NetworkQueue queue_{"listener-test"};
    const int port_;
    std::unique_ptr<TcpListener> listener_;
    std::vector<std::unique_ptr<NetworkConnection>> accepted_;
    std::atomic<size_t> acceptedCount_{0};
    std::atomic<bool> failed_{false};
    mutable std::mutex mutex_;
    std::vector<int> resting_;
};

TEST(TcpListener, ListenerAcceptedAndOutboundSocketsAreCloseOnExec)
{
    LoopbackListener cloud;
    // Taken once `cloud` exists, so that sockets it already holds are not counted among the three
    // checked below.
    const std::set<int> before = socketDescriptors();
    Listening listening;
    ASSERT_TRUE(listening.listening());
    const int client = LoopbackListener::connectTo(listening.port());
    ASSERT_GE(client, 0);
    ASSERT_TRUE(eventually([&] { return listening.acceptedCount() == 1; }, 10s, 10ms));

    std::unique_ptr<NetworkConnection> outbound;
    std::promise<bool> connected;
    listening.onQueue([&] {
        outbound = NetworkConnection::to(listening.queue(), "127.0.0.1", static_cast<uint16_t>(cloud.port()), {});
        outbound->start([&](const NetworkError* failure) { connected.set_value(failure == nullptr); });
    });
    // Waited for outside onQueue(), which leaves the queue free while the connection is being
    // made.
    ASSERT_TRUE(connected.get_future().get());
    const int cloudSide = cloud.acceptOne();
    ASSERT_GE(cloudSide, 0);

    // A launched program inherits none of them: not the port, not a session.
    int checked = 0;
    for (const int fd : socketDescriptors()) {
        if (before.count(fd) || fd == client || fd == cloudSide) continue;
        ++checked;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "socket descriptor " << fd;
    }
    // Without this count, the loop would pass even if it had found no socket to check.
    EXPECT_EQ(checked, 3); // the listener, the accepted and the outbound connection
    listening.onQueue([&] { outbound.reset(); });
    close(cloudSide);
    close(client);
}

TEST(TcpListener, RunningOutOfDescriptorsRestsAcceptingAndKeepsTheListenerAndItsConnections)
{
    if (DescriptorLimit::sanitized()) GTEST_SKIP() << "at the descriptor limit the sanitizers' own checks fail";
    Listening listening;
    ASSERT_TRUE(listening.listening());
    const int first = LoopbackListener::connectTo(listening.port());
    ASSERT_GE(first, 0);
    ASSERT_TRUE(eventually([&] { return listening.acceptedCount() == 1; }, 10s, 10ms));

    // Made before the limit, connected at it: the listener cannot take it yet.
    const int waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(listening.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool rested = false;
    {
        const auto limit = DescriptorLimit::exhausted();
        // Connecting needs no new descriptor, and the kernel completes the handshake from the
        // listen backlog, so this succeeds before the listener can accept.
        const bool connected = connect(waiting, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        rested = connected && eventually([&] { return !listening.resting().empty(); }, 10s, 10ms);
    }
    // Checked after the block, once `limit` is gone; the second accept is awaited only from here
    // on.
    EXPECT_TRUE(rested);
    ASSERT_TRUE(eventually([&] { return listening.acceptedCount() == 2; }, 10s, 10ms));
    // Exactly one pause and one resumption: a listener that reported each failed retry would leave
    // more entries than these two.
    EXPECT_EQ(listening.resting(), (std::vector<int>{EMFILE, 0}));
    EXPECT_FALSE(listening.failed());

    // The connection accepted before still carries bytes.
    int accepted = -1;
    // The raw socket is taken out of its connection on the queue; from here the test owns it and
    // closes it itself.
    listening.onQueue([&] { accepted = releaseConnection(listening.accepted(0)).socket; });
    ASSERT_GE(accepted, 0);
    // Made blocking so that recv() with MSG_WAITALL waits for all 4 bytes; non-blocking, it could
    // fail with EAGAIN before "ping" arrives.
    ASSERT_EQ(fcntl(accepted, F_SETFL, fcntl(accepted, F_GETFL) & ~O_NONBLOCK), 0);
    ASSERT_EQ(send(first, "ping", 4, MSG_NOSIGNAL), 4);
    char received[4];
    EXPECT_EQ(recv(accepted, received, sizeof received, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(received, sizeof received), "ping");
    close(accepted);
    close(waiting);
    close(first);
}

} // namespace
