#include "Platform/Network/TcpRelay.h"

#include "Platform/Files/Files.h"
#include "Platform/Network/NetworkQueue.h"
#include "Platform/Network/TlsCertificate.h"
#include "Platform/Network/TlsClientContext.h"
#include "Platform/Network/TlsIdentity.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/FreePort.h"
#include "TestSupport/LoopbackListener.h"
#include "TestSupport/OpenDescriptors.h"
#include "TestSupport/TemporaryStunnel.h"
#include "TestSupport/TestCertificates.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Side = TcpRelay::Side;

namespace {

std::string randomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

bool sendAll(int fd, const std::string& bytes)
{
    for (size_t sent = 0; sent < bytes.size();) {
        const ssize_t length = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (length <= 0) return false;
        sent += static_cast<size_t>(length);
    }
    return true;
}

// What arrives on the socket: `size` bytes at most, or all until its end when
// `size` is 0. `endError`: 0 for an orderly end, the error of a broken one, -1 while
// the stream goes on.
struct Received {
    std::string bytes;
    int endError = -1;
};

Received receive(int fd, size_t size = 0)
{
    Received received;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    char buffer[65536];
    while ((size == 0 || received.bytes.size() < size) && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const size_t wanted = size == 0 ? sizeof buffer : std::min(sizeof buffer, size - received.bytes.size());
        const ssize_t length = recv(fd, buffer, wanted, 0);
        if (length > 0) {
            received.bytes.append(buffer, static_cast<size_t>(length));
            continue;
        }
        received.endError = length == 0 ? 0 : errno;
        break;
    }
    return received;
}

// The time the relay's thread has spent on a CPU so far, or nothing when it is not
// running.
std::optional<std::chrono::nanoseconds> relayThreadCpuTime()
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name != "tcp-relay") continue;
        std::ifstream schedstat(task.path() / "schedstat");
        long long runNanoseconds = 0;
        if (schedstat >> runNanoseconds) return std::chrono::nanoseconds(runNanoseconds);
    }
    return std::nullopt;
}

std::chrono::nanoseconds thisThreadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// A relay between two connections the layer made, to two loopback peers the test
// drives by their sockets: the first peer's bytes reach the second peer and back.
class TcpRelayTest : public testing::Test {
protected:
    ~TcpRelayTest() override
    {
        onQueue([this] {
            relay_.reset();
            for (auto& connection : connections_) connection.reset();
        });
        queue_.shutdown();
        for (const int fd : peers_) {
            if (fd >= 0) close(fd);
        }
    }

    // Runs the work on the queue, where the connections live, and waits for it.
    void onQueue(std::function<void()> work)
    {
        queue_.async(std::move(work));
        EXPECT_TRUE(queue_.waitForQueuedWork(60s));
    }

    // Connects both sides and starts relaying; handlers record what they are told, and
    // an end of stream may be answered by `onEnded`, on the relay's thread. The peers
    // may act first, before the relay looks.
    bool start(std::function<void(TcpRelay&, Side)> onEnded = {}, std::function<void()> beforeRelaying = {})
    {
        onEnded_ = std::move(onEnded);
        std::vector<std::future<bool>> ready;
        for (size_t i = 0; i < 2; ++i) {
            auto connected = std::make_shared<std::promise<bool>>();
            ready.push_back(connected->get_future());
            onQueue([&, i, connected] {
                const int port = targets_[i] != 0 ? targets_[i] : listeners_[i].port();
                connections_[i] = NetworkConnection::to(queue_, "127.0.0.1", static_cast<uint16_t>(port), parameters_[i]);
                connections_[i]->start([connected](const NetworkError* failure) { connected->set_value(!failure); });
            });
            peers_[i] = listeners_[i].acceptOne();
        }
        for (auto& connected : ready) {
            if (!connected.get()) return false;
        }
        if (peers_[0] < 0 || peers_[1] < 0) return false;
        if (beforeRelaying) beforeRelaying();
        onQueue([this] {
            relay_ = TcpRelay::start(*connections_[0], *connections_[1],
                                     {
                                         [this](Side from) { note(from, "passing"); },
                                         [this](Side from, const NetworkError* error) {
                                             note(from, error ? "failed" : "ended");
                                             if (onEnded_) onEnded_(*relay_, from);
                                         },
                                         [this](Side from, const NetworkError&) { note(from, "send failed"); },
                                     });
        });
        return relay_ != nullptr;
    }

    int peer(Side side) const { return peers_[side == Side::first ? 0 : 1]; }

    // The port the second peer listens on, and the way the relay's second connection
    // takes to it instead of the direct one: a port that leads there, with its
    // parameters.
    int secondPeerPort() { return listeners_[1].port(); }
    void reachSecondPeerThrough(int port, NetworkConnection::Parameters parameters)
    {
        targets_[1] = port;
        parameters_[1] = std::move(parameters);
    }

    // Small messages answered one by one, as a database session goes, then `bulk`
    // bytes each way at once, byte for byte.
    void expectCarriedExactly(size_t bulk)
    {
        std::mt19937 sizes(7);
        for (int round = 0; round < 200; ++round) {
            const std::string query = randomBytes(1 + sizes() % 300, round);
            ASSERT_TRUE(sendAll(peer(Side::first), query));
            ASSERT_EQ(receive(peer(Side::second), query.size()).bytes, query);
            const std::string answer = randomBytes(1 + sizes() % 3000, 1000 + round);
            ASSERT_TRUE(sendAll(peer(Side::second), answer));
            ASSERT_EQ(receive(peer(Side::first), answer.size()).bytes, answer);
        }
        const std::string up = randomBytes(bulk, 1);
        const std::string down = randomBytes(bulk, 2);
        auto upReceived = std::async(std::launch::async, [&] { return receive(peer(Side::second), up.size()).bytes; });
        auto downReceived = std::async(std::launch::async, [&] { return receive(peer(Side::first), down.size()).bytes; });
        auto upSent = std::async(std::launch::async, [&] { return sendAll(peer(Side::first), up); });
        EXPECT_TRUE(sendAll(peer(Side::second), down));
        EXPECT_TRUE(upSent.get());
        EXPECT_TRUE(upReceived.get() == up);
        EXPECT_TRUE(downReceived.get() == down);
        EXPECT_GT(countNow(Side::first, "passing"), 0u);
        EXPECT_GT(countNow(Side::second, "passing"), 0u);
    }

    // Closes that peer with a reset, as a server that breaks a session off.
    void breakOff(Side side)
    {
        int& fd = peers_[side == Side::first ? 0 : 1];
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd);
        fd = -1;
    }

    // Waits until the relay has told this about a side.
    bool told(Side from, const std::string& what)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return count(from, what) > 0; });
    }

    size_t count(Side from, const std::string& what) const
    {
        size_t found = 0;
        for (const auto& [side, event] : events_) found += side == from && event == what;
        return found;
    }

    size_t countNow(Side from, const std::string& what)
    {
        std::lock_guard lock(mutex_);
        return count(from, what);
    }

    std::vector<std::pair<Side, std::string>> eventsNow()
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::unique_ptr<TcpRelay> relay_;

private:
    void note(Side from, const std::string& what)
    {
        {
            std::lock_guard lock(mutex_);
            events_.emplace_back(from, what);
        }
        changed_.notify_all();
    }

    NetworkQueue queue_{"tcp-relay-test"};
    LoopbackListener listeners_[2];
    std::unique_ptr<NetworkConnection> connections_[2];
    int targets_[2] = {0, 0}; // 0: the peer's own port
    NetworkConnection::Parameters parameters_[2];
    int peers_[2] = {-1, -1};
    std::function<void(TcpRelay&, Side)> onEnded_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<Side, std::string>> events_;
};

TEST_F(TcpRelayTest, CarriesBytesExactlyBothWaysAtOnceAndTellsAHalfClose)
{
    const auto before = openDescriptors(getpid());
    ASSERT_TRUE(start());

    // Whatever it opened is close-on-exec, as the connections' sockets were.
    for (const auto& [fd, target] : openDescriptors(getpid())) {
        if (before.count(fd) || fd == peer(Side::first) || fd == peer(Side::second)) continue;
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd << " " << target;
    }

    expectCarriedExactly(24 << 20);

    // The first peer stops sending: its end is told, and the other way still carries
    // until the owner ends the sides.
    shutdown(peer(Side::first), SHUT_WR);
    ASSERT_TRUE(told(Side::first, "ended"));
    EXPECT_EQ(countNow(Side::second, "ended"), 0u);
    ASSERT_TRUE(sendAll(peer(Side::second), "after"));
    EXPECT_EQ(receive(peer(Side::first), 5).bytes, "after");
    relay_->end(Side::first);
    relay_->end(Side::second);
    EXPECT_EQ(receive(peer(Side::first)).endError, 0);
    const auto last = receive(peer(Side::second));
    EXPECT_EQ(last.bytes, "");
    EXPECT_EQ(last.endError, 0);
    EXPECT_EQ(countNow(Side::first, "send failed") + countNow(Side::second, "send failed"), 0u);
}

// The second peer answers and breaks the session off while the first still sends, as a
// server refusing a session does: the answer still reaches the first peer, and the
// second's end is told before the failed send, so that its owner hears why.
TEST_F(TcpRelayTest, APeerThatBreaksOffIsHeardOutBeforeTheFailedSendIsTold)
{
    ASSERT_TRUE(start({}, [&] {
        ASSERT_TRUE(sendAll(peer(Side::second), "refused"));
        breakOff(Side::second);
        ASSERT_TRUE(sendAll(peer(Side::first), "query"));
    }));
    EXPECT_EQ(receive(peer(Side::first), 7).bytes, "refused");
    ASSERT_TRUE(told(Side::first, "send failed"));
    const auto events = eventsNow();
    const auto at = [&](Side side, const std::string& what) {
        return std::find(events.begin(), events.end(), std::pair(side, what)) - events.begin();
    };
    const auto secondEnded = std::min(at(Side::second, "ended"), at(Side::second, "failed"));
    EXPECT_LT(at(Side::second, "passing"), secondEnded);
    EXPECT_LT(secondEnded, at(Side::first, "send failed"));
}

// The second peer says its last word and stops while the first is still sending, and
// the relay's send to the second is stuck on a full buffer: ending both sides delivers
// the word, then an orderly end, not a reset that could destroy it.
TEST_F(TcpRelayTest, EndingDeliversWhatWasSentThenAnOrderlyEnd)
{
    ASSERT_TRUE(start([](TcpRelay& relay, Side from) {
        if (from != Side::second) return;
        relay.end(Side::first);
        relay.end(Side::second);
    }));
    std::thread writer([this] {
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) {
            if (send(peer(Side::first), chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        }
        shutdown(peer(Side::first), SHUT_WR);
    });
    // Let the first peer's bytes fill the buffers toward the second, which never reads.
    std::this_thread::sleep_for(300ms);
    const std::string lastWord = "FATAL:  password authentication failed";
    ASSERT_TRUE(sendAll(peer(Side::second), lastWord));
    shutdown(peer(Side::second), SHUT_WR);
    const auto received = receive(peer(Side::first));
    writer.join();
    EXPECT_EQ(received.bytes, lastWord);
    EXPECT_EQ(received.endError, 0) << std::strerror(received.endError);
    EXPECT_TRUE(told(Side::second, "ended"));
    // The send the end broke off, and what came after the end, went nowhere, and were
    // no failure: the thread that sent is woken by the end itself.
    EXPECT_FALSE(eventually([&] { return countNow(Side::first, "send failed") > 0; }, 2s, 20ms));
    EXPECT_EQ(countNow(Side::first, "ended"), 0u);
}

// Peers that never close let go of the relay within its closing limit: no thread and no
// descriptor stays behind for them, and the handle may go at once.
TEST_F(TcpRelayTest, PeersThatNeverCloseAreLetGoWithinTheClosingLimit)
{
    const size_t before = openDescriptors(getpid()).size();
    ASSERT_TRUE(start());
    const size_t running = openDescriptors(getpid()).size();
    EXPECT_GT(running, before);
    ASSERT_TRUE(sendAll(peer(Side::first), "hello"));
    EXPECT_EQ(receive(peer(Side::second), 5).bytes, "hello");

    onQueue([this] { relay_.reset(); });
    // Each peer reads an orderly end at once, and keeps its own side open.
    EXPECT_EQ(receive(peer(Side::first)).endError, 0);
    EXPECT_EQ(receive(peer(Side::second)).endError, 0);
    // The relay's two sockets and its eventfd are closed once the limit has passed.
    EXPECT_TRUE(eventually([&] { return openDescriptors(getpid()).size() <= running - 3; }, 30s, 50ms));
    EXPECT_EQ(countNow(Side::first, "ended") + countNow(Side::second, "ended"), 0u);
}

// Peers that take their time to answer, as a server across the internet does, find
// the relay asleep while they think: it does not keep a core busy waiting for them.
TEST_F(TcpRelayTest, PeersThatTakeTheirTimeDoNotKeepTheRelayBusy)
{
    ASSERT_TRUE(start());
    const auto before = relayThreadCpuTime();
    ASSERT_TRUE(before);
    const std::string query(100, 'q');
    constexpr int rounds = 400;
    const auto peersBefore = thisThreadCpuTime();
    for (int round = 0; round < rounds; ++round) {
        ASSERT_TRUE(sendAll(peer(Side::first), query));
        ASSERT_EQ(receive(peer(Side::second), query.size()).bytes, query);
        std::this_thread::sleep_for(3ms);
        ASSERT_TRUE(sendAll(peer(Side::second), query));
        ASSERT_EQ(receive(peer(Side::first), query.size()).bytes, query);
        std::this_thread::sleep_for(3ms);
    }
    // Handing a message on costs the relay less than sending and receiving it costs the
    // peers; looking for the next one for a moment before every wait would cost about
    // twice as much.
    const auto relayed = *relayThreadCpuTime() - *before;
    const auto peers = thisThreadCpuTime() - peersBefore;
    EXPECT_LT(relayed, peers * 3 / 2) << "relay " << std::chrono::duration<double, std::milli>(relayed).count() << " ms, peers "
                              << std::chrono::duration<double, std::milli>(peers).count() << " ms";
}

// The second side over TLS, to stunnel in front of the second peer, as a cloud
// library's server sits behind TLS.
class TcpRelayOverTlsTest : public TcpRelayTest {
protected:
    void SetUp() override
    {
        if (!TemporaryStunnel::available()) GTEST_SKIP() << "stunnel4 is not installed";
        stunnel_ = std::make_unique<TemporaryStunnel>(
            "[peer]\naccept = 127.0.0.1:" + std::to_string(tlsPort_) + "\nconnect = 127.0.0.1:"
                + std::to_string(secondPeerPort()) + "\ncert = " + certificates_.path("server.crt")
                + "\nkey = " + certificates_.path("server.key") + "\n",
            std::vector<int>{tlsPort_});
        std::string archive;
        std::string anchor;
        ASSERT_TRUE(Files::readAll(certificates_.path("client.p12"), archive));
        ASSERT_TRUE(Files::readAll(certificates_.path("ca.der"), anchor));
        const auto identity = TlsIdentity::fromPkcs12(archive, TestCertificates::p12Passphrase).identity;
        const auto certificate = TlsCertificate::fromDer(anchor);
        ASSERT_TRUE(identity && certificate);
        NetworkConnection::Parameters parameters;
        parameters.tls = TlsClientContext::make(*identity, {*certificate});
        ASSERT_TRUE(parameters.tls);
        reachSecondPeerThrough(tlsPort_, parameters);
    }

    TestCertificates certificates_;
    const int tlsPort_ = freeLoopbackPort();
    std::unique_ptr<TemporaryStunnel> stunnel_;
};

TEST_F(TcpRelayOverTlsTest, CarriesBytesExactlyBothWaysAtOnce)
{
    ASSERT_TRUE(start());
    expectCarriedExactly(8 << 20);
}

// The TLS server goes away in mid-session: its end is told, the bytes still sent to it
// fail and are told as such, and ending it says goodbye to a connection already reset.
// None of it may raise SIGPIPE, which would end the program.
TEST_F(TcpRelayOverTlsTest, AServerThatGoesAwayInMidSessionIsToldWithoutEndingTheProgram)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(sendAll(peer(Side::first), "hello"));
    ASSERT_EQ(receive(peer(Side::second), 5).bytes, "hello");
    stunnel_.reset();
    ASSERT_TRUE(eventually([&] { return countNow(Side::second, "ended") + countNow(Side::second, "failed") > 0; },
                           30s, 10ms));
    // The first send after the server's end draws a reset; the next meets it.
    for (int attempt = 0; attempt < 20 && countNow(Side::first, "send failed") == 0; ++attempt) {
        ASSERT_TRUE(sendAll(peer(Side::first), "more"));
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(told(Side::first, "send failed"));
    relay_->end(Side::second);
    relay_->end(Side::first);
    EXPECT_EQ(receive(peer(Side::first)).endError, 0);
}

} // namespace
