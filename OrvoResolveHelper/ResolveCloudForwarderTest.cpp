// The forwarder over plain TCP: against a real PostgreSQL 15 with psql and pgbench, and
// against bare sockets where a test needs a server that behaves in one exact way.
#include "OrvoResolveHelper/ResolveCloudForwarderFixture.h"

#include "Platform/Files/Files.h"
#include "Platform/Formats/Iso8601.h"
#include "Resolve/CloudLibrary/ResolveCloudLoginGuard.h"
#include "TestSupport/DescriptorLimit.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/LoopbackListener.h"
#include "TestSupport/OpenDescriptors.h"
#include "TestSupport/TemporaryPostgres.h"
#include "TestSupport/WorkflowFileTest.h"

#include <gmock/gmock.h>

#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>

using namespace std::chrono_literals;
using testing::HasSubstr;
namespace CloudFiles = ResolveCloudLibraryFiles;

namespace {

const std::string password = "tester-pw-41";
const std::string tripText = "The cloud library kept refusing new connections, most likely the login. "
                             "Paused so Supabase doesn’t ban this network.";

// What arrives on the socket until its end: the bytes, and how it ended (0 for an
// orderly end of the stream, else the error).
struct Received {
    std::string bytes;
    int endError = 0;
};

Received receiveAll(int fd, std::chrono::milliseconds limit)
{
    Received received;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) continue;
        const ssize_t length = recv(fd, buffer, sizeof buffer, 0);
        if (length > 0) {
            received.bytes.append(buffer, static_cast<size_t>(length));
            continue;
        }
        received.endError = length == 0 ? 0 : errno;
        return received;
    }
    received.endError = ETIMEDOUT;
    return received;
}

// True when the socket is still open with nothing to read.
bool stillOpen(int fd)
{
    char byte;
    return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
}

// Whether this kernel tells who owns the other end of a local connection.
bool kernelNamesSocketOwners()
{
    LoopbackListener listener;
    const int client = LoopbackListener::connectTo(listener.port());
    const int accepted = listener.acceptOne();
    const bool named = SocketOwner::ofPeer(accepted).lookup != SocketOwner::Peer::Lookup::unsupported;
    close(accepted);
    close(client);
    return named;
}

// Bytes written on one socket arrive on the other.
bool carries(int from, int to, const std::string& bytes)
{
    if (send(from, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) return false;
    std::string received;
    char buffer[256];
    while (received.size() < bytes.size()) {
        pollfd ready{to, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) return false;
        const ssize_t length = recv(to, buffer, sizeof buffer, 0);
        if (length <= 0) return false;
        received.append(buffer, static_cast<size_t>(length));
    }
    return received == bytes;
}

class ResolveCloudForwarderTest : public ResolveCloudForwarderFixture {};

// Against a real server.
class ResolveCloudForwarderPostgresTest : public ResolveCloudForwarderFixture {
protected:
    void SetUp() override
    {
        if (!TemporaryPostgres::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
        server_ = std::make_unique<TemporaryPostgres>();
        server_->addLogin("tester", password);
        makeForwarder();
    }

    size_t refusedLogins() const
    {
        const std::string log = server_->serverLog();
        size_t count = 0;
        for (size_t at = log.find("password authentication failed"); at != std::string::npos;
             at = log.find("password authentication failed", at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<TemporaryPostgres> server_;
};

TEST_F(ResolveCloudForwarderPostgresTest, RelaysPsqlPgbenchAndLargeCopiesUnchanged)
{
    auto connection = settings("127.0.0.1", server_->port(), "tester", password);
    // Without a client certificate the CA text is never looked at: this one holds none.
    connection.serverCaPem = "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n";
    save(connection);
    const auto ready = reload();
    EXPECT_EQ(ready.state, State::listening);
    EXPECT_EQ(ready.message, "Cloud library ready · 127.0.0.1");
    EXPECT_EQ(ready.host, "127.0.0.1");
    EXPECT_FALSE(ready.lastError);

    const auto hello = psql(listenPort_, "tester", password, "SELECT current_user");
    EXPECT_EQ(hello.exitStatus, 0) << hello.err;
    EXPECT_EQ(hello.out, "tester\n");

    const std::vector<std::string> pgbench = {"pgbench", "-h", "127.0.0.1", "-p", std::to_string(listenPort_), "-U",
                                              "tester"};
    auto withArguments = [&](std::vector<std::string> arguments) {
        auto argv = pgbench;
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back("tester");
        return client(argv, password);
    };
    const auto init = withArguments({"-i", "-q"});
    ASSERT_EQ(init.exitStatus, 0) << init.err;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"-c", "8", "-j", "4", "-T", "5"},
                                                                        {"-C", "-c", "4", "-j", "2", "-T", "2"}}) {
        const auto run = withArguments(arguments);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_THAT(run.out, HasSubstr("number of failed transactions: 0"));
        EXPECT_THAT(run.out, testing::Not(HasSubstr("number of transactions actually processed: 0/")));
    }

    expectLargeCopiesUnchanged(server_->port(), password);

    // Sessions the clients ended are no rejections.
    const auto after = idleStatus();
    EXPECT_EQ(after.activeConnections, 0);
    EXPECT_EQ(after.state, State::listening);
    EXPECT_TRUE(after.lastConnectMs);
    EXPECT_FALSE(after.pausedUntil);
    EXPECT_FALSE(after.lastError);
}

TEST_F(ResolveCloudForwarderPostgresTest, QuickRejectionsTripTheBreakerAndLoginBlocksRefuseAtOnce)
{
    const auto wrong = settings("127.0.0.1", server_->port(), "tester", "not-the-password");
    save(wrong);
    ASSERT_EQ(reload().state, State::listening);

    // The server's own words reach psql each time, then the third quick refusal pauses.
    // The pause runs from that third refusal: the seconds until its end as measured
    // when it was over. The status may still show an earlier pause for a moment.
    auto rejectThrice = [&](std::optional<std::string> earlierPause) {
        Date third;
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto refused = psql(listenPort_, "tester", "not-the-password", "SELECT 1");
            third = Clock::now();
            EXPECT_NE(refused.exitStatus, 0);
            EXPECT_THAT(refused.err, HasSubstr("password authentication failed for user \"tester\""));
        }
        const auto paused = waitForStatus([&](const auto& s) {
            return s.pausedUntil && s.pausedUntil != earlierPause && s.activeConnections == 0;
        });
        std::optional<double> pause;
        if (paused.pausedUntil) {
            if (const auto end = Iso8601::parse(*paused.pausedUntil))
                pause = std::chrono::duration<double>(*end - third).count();
        }
        return std::make_pair(paused, pause);
    };
    const auto [paused, pause] = rejectThrice(std::nullopt);
    ASSERT_TRUE(paused.pausedUntil);
    EXPECT_EQ(paused.lastError, tripText);
    EXPECT_EQ(paused.state, State::listening);
    ASSERT_TRUE(pause);
    EXPECT_NEAR(*pause, 30, 3);
    EXPECT_EQ(refusedLogins(), 3u);

    // The fourth never reaches the server.
    const auto fourth = psql(listenPort_, "tester", "not-the-password", "SELECT 1");
    EXPECT_NE(fourth.exitStatus, 0);
    EXPECT_THAT(fourth.err, testing::Not(HasSubstr("password authentication failed")));
    EXPECT_EQ(refusedLogins(), 3u);
    EXPECT_TRUE(status().pausedUntil);

    // After the pause the next three refusals pause twice as long.
    advanceClock(31s);
    const auto [pausedLonger, longerPause] = rejectThrice(paused.pausedUntil);
    ASSERT_TRUE(pausedLonger.pausedUntil);
    ASSERT_TRUE(longerPause);
    EXPECT_NEAR(*longerPause, 60, 3);
    EXPECT_EQ(refusedLogins(), 6u);

    // A new password is a new login: the pause is lifted at the next start.
    const auto right = settings("127.0.0.1", server_->port(), "tester", password);
    save(right);
    EXPECT_FALSE(reload().pausedUntil);
    EXPECT_EQ(psql(listenPort_, "tester", password, "SELECT 7").out, "7\n");

    // A login block of these settings refuses every connection at once with its reason;
    // one of other settings is ignored.
    const Date now = Clock::now();
    CloudFiles::writeLoginBlock({ResolveCloudLoginGuard::fingerprint(right), "Sign in to the cloud library again.",
                                 now, now + 900s},
                                folder());
    const auto blocked = psql(listenPort_, "tester", password, "SELECT 1");
    EXPECT_NE(blocked.exitStatus, 0);
    const auto refusal = waitForStatus([](const auto& s) { return s.lastError.has_value(); });
    EXPECT_EQ(refusal.lastError, "Sign in to the cloud library again.");
    EXPECT_EQ(refusal.state, State::listening);
    EXPECT_EQ(refusedLogins(), 6u);

    CloudFiles::writeLoginBlock({ResolveCloudLoginGuard::fingerprint(wrong), "Another login.", now, now + 900s},
                                folder());
    EXPECT_EQ(psql(listenPort_, "tester", password, "SELECT 8").out, "8\n");
}

// Clients that hang up on the server's password request (pg_isready, psql without a
// password, a connection test) refused nothing: they never pause forwarding.
TEST_F(ResolveCloudForwarderPostgresTest, ProbesThatHangUpOnThePasswordRequestAreNoRejections)
{
    save(settings("127.0.0.1", server_->port(), "tester", password));
    ASSERT_EQ(reload().state, State::listening);
    for (int probe = 0; probe < 10; ++probe) {
        const auto ready = client({"pg_isready", "-h", "127.0.0.1", "-p", std::to_string(listenPort_), "-U", "tester",
                                   "-d", "tester"},
                                  password);
        EXPECT_EQ(ready.exitStatus, 0) << ready.out << ready.err;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto noPassword = psql(listenPort_, "tester", "", "SELECT 1");
        EXPECT_NE(noPassword.exitStatus, 0);
        EXPECT_THAT(noPassword.err, HasSubstr("no password supplied"));
    }
    const auto hello = psql(listenPort_, "tester", password, "SELECT 5");
    EXPECT_EQ(hello.exitStatus, 0) << hello.err;
    EXPECT_EQ(hello.out, "5\n");
    const auto after = idleStatus();
    EXPECT_FALSE(after.pausedUntil);
    EXPECT_FALSE(after.lastError);
}

TEST_F(ResolveCloudForwarderPostgresTest, AClientOfAnotherUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
    if (!kernelNamesSocketOwners()) GTEST_SKIP() << "this kernel offers no socket lookup";
    save(settings("127.0.0.1", server_->port(), "tester", password));
    ASSERT_EQ(reload().state, State::listening);
    EXPECT_EQ(psql(listenPort_, "tester", password, "SELECT 1").out, "1\n");

    const auto other = Subprocess::run({"runuser", "-u", "nobody", "--", "psql", "-X", "-w", "-c", "SELECT 1", "-d",
                                        "host=127.0.0.1 port=" + std::to_string(listenPort_)
                                            + " user=tester dbname=tester sslmode=disable gssencmode=disable password="
                                            + password});
    EXPECT_NE(other.exitStatus, 0);
    EXPECT_THAT(other.err, HasSubstr("server closed the connection unexpectedly"));
}

TEST_F(ResolveCloudForwarderTest, FollowsTheSettingsFile)
{
    LoopbackListener cloud; // completes connections without ever answering
    makeForwarder();

    // No settings: nothing to stop, nothing written.
    EXPECT_EQ(reload(), ResolveCloudStatus::off());
    EXPECT_FALSE(Files::itemExists(CloudFiles::statusURL(folder())));

    auto connection = settings("127.0.0.1", cloud.port(), "editor", "pw");
    save(connection);
    ASSERT_EQ(reload().state, State::listening);
    const int resolve = LoopbackListener::connectTo(listenPort_);
    ASSERT_GE(resolve, 0);
    EXPECT_EQ(waitForStatus([](const auto& s) { return s.activeConnections == 1; }).activeConnections, 1);

    // A new stamp alone leaves the file, and so the forwarder, as they are.
    connection.updatedAt = "2026-02-02T00:00:00Z";
    save(connection);
    EXPECT_EQ(reload().activeConnections, 1);
    EXPECT_TRUE(stillOpen(resolve));

    // A new modification time on the same settings cuts no session either: a touch, or
    // another writer's copy with only a new stamp.
    const std::string file = CloudFiles::connectionURL(folder());
    const std::vector<std::pair<const char*, std::function<void()>>> sameSettings = {
        {"touched", [&] { WorkflowFileTest::setModified(file, Clock::now() + 5s); }},
        {"rewritten with a new stamp",
         [&] {
             connection.updatedAt = "2026-03-03T00:00:00Z";
             ASSERT_TRUE(Files::atomicReplace(file, connection.toJson().dump(), 0600));
             WorkflowFileTest::setModified(file, Clock::now() + 10s);
         }},
    };
    for (const auto& [name, change] : sameSettings) {
        SCOPED_TRACE(name);
        const auto before = Files::modificationDate(file);
        change();
        ASSERT_NE(Files::modificationDate(file), before);
        const auto kept = reload();
        EXPECT_EQ(kept.state, State::listening);
        EXPECT_EQ(kept.activeConnections, 1);
        EXPECT_TRUE(stillOpen(resolve));
    }

    // A real change restarts: open pairs close, and are not taken for rejections.
    connection.libraryName = "Another Library";
    save(connection);
    const auto restarted = reload();
    EXPECT_EQ(restarted.state, State::listening);
    EXPECT_EQ(restarted.activeConnections, 0);
    EXPECT_FALSE(restarted.pausedUntil);
    EXPECT_FALSE(restarted.lastError);
    EXPECT_EQ(receiveAll(resolve, 30s).endError, 0);
    close(resolve);

    // Gone at one check, as an archive unpacked over it leaves it for a moment: still
    // forwarding. Still gone at a check the grace later: off.
    CloudFiles::removeConnection(folder());
    EXPECT_EQ(reload().state, State::listening);
    advanceClock(ResolveCloudForwarder::unreadableGrace);
    const auto off = reload();
    EXPECT_EQ(off.state, State::off);
    EXPECT_EQ(off.message, "Cloud library off");
    EXPECT_FALSE(off.host);
    EXPECT_LT(LoopbackListener::connectTo(listenPort_), 0);
}

// A file written in place is empty or half written for a moment, and one unpacked from
// an archive is gone for a moment: the checks of that moment cut no session. Settings
// that still cannot be read, unchanged, at a check the grace after the first stop
// forwarding.
TEST_F(ResolveCloudForwarderTest, SettingsUnreadableForAMomentCutNoSession)
{
    LoopbackListener cloud;
    ASSERT_TRUE(forwardingTo(cloud.port()));
    const int resolve = LoopbackListener::connectTo(listenPort_);
    ASSERT_GE(resolve, 0);
    EXPECT_EQ(waitForStatus([](const auto& s) { return s.activeConnections == 1; }).activeConnections, 1);
    const std::string file = CloudFiles::connectionURL(folder());
    const auto inForce = settings("127.0.0.1", cloud.port(), "editor", "pw");
    const std::vector<std::pair<const char*, std::function<void()>>> moments = {
        {"emptied", [&] { ASSERT_TRUE(Files::atomicReplace(file, "", 0600)); }},
        {"half written", [&] { ASSERT_TRUE(Files::atomicReplace(file, inForce.toJson().dump().substr(0, 40), 0600)); }},
        {"gone", [&] { CloudFiles::removeConnection(folder()); }},
    };
    for (const auto& [name, moment] : moments) {
        SCOPED_TRACE(name);
        moment();
        EXPECT_EQ(reload().state, State::listening);
        advanceClock(1s);
        EXPECT_EQ(reload().state, State::listening);
        save(inForce);
        const auto kept = reload();
        EXPECT_EQ(kept.state, State::listening);
        EXPECT_EQ(kept.activeConnections, 1);
        EXPECT_TRUE(stillOpen(resolve));
    }

    // Emptied at a check, and emptied again by the next save at a check the grace later:
    // written in between, so still forwarding. The same emptied file at a check the
    // grace after that: forwarding stops.
    ASSERT_TRUE(Files::atomicReplace(file, "", 0600));
    EXPECT_EQ(reload().state, State::listening);
    advanceClock(ResolveCloudForwarder::unreadableGrace);
    ASSERT_TRUE(Files::atomicReplace(file, "", 0600));
    EXPECT_EQ(reload().state, State::listening);
    EXPECT_TRUE(stillOpen(resolve));
    advanceClock(ResolveCloudForwarder::unreadableGrace);
    const auto failed = reload();
    EXPECT_EQ(failed.state, State::error);
    EXPECT_EQ(failed.message, "Couldn’t read the cloud library settings");
    EXPECT_EQ(receiveAll(resolve, 30s).endError, 0);
    close(resolve);
}

TEST_F(ResolveCloudForwarderTest, AnUnreachableCloudLibraryClosesThePairAndSaysWhy)
{
    makeForwarder();
    save(settings("127.0.0.1", freeLoopbackPort(), "editor", "pw")); // nobody listens there
    ASSERT_EQ(reload().state, State::listening);
    const int resolve = LoopbackListener::connectTo(listenPort_);
    ASSERT_GE(resolve, 0);
    EXPECT_EQ(receiveAll(resolve, 30s).endError, 0);
    close(resolve);
    const auto after = waitForStatus([](const auto& s) { return s.lastError.has_value(); });
    EXPECT_EQ(after.state, State::listening);
    EXPECT_EQ(after.lastError, "Can’t reach the cloud library: Connection refused");
    EXPECT_EQ(after.activeConnections, 0);
    EXPECT_FALSE(after.lastConnectMs);
}

TEST_F(ResolveCloudForwarderTest, SettingsThatCannotStartKeepTheirErrorAndRetryAfterTenSeconds)
{
    makeForwarder();
    struct Case {
        const char* name;
        std::string file;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"unreadable", "{\"host\": ", "Couldn’t read the cloud library settings"},
        {"pooler login on the direct host",
         settings("db.abcd.supabase.co", 5432, "postgres.abcd", "pw").toJson().dump(),
         "The cloud library’s direct host needs the plain role name, not the pooler login “postgres.abcd”."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Files::atomicReplace(CloudFiles::connectionURL(folder()), c.file));
        const auto failed = reload();
        EXPECT_EQ(failed.state, State::error);
        EXPECT_EQ(failed.message, c.message);
        EXPECT_EQ(failed.lastError, c.message);
        EXPECT_FALSE(failed.host);
        // No settings are in force, so removing the file changes nothing.
        CloudFiles::removeConnection(folder());
        EXPECT_EQ(reload(), failed);
    }

    // The same file, unchanged: tried again 10 s on, and written afresh then.
    const std::string path = CloudFiles::connectionURL(folder());
    ASSERT_TRUE(Files::atomicReplace(path, "{}"));
    const auto failed = reload();
    EXPECT_EQ(failed.state, State::error);
    advanceClock(9s);
    EXPECT_EQ(reload(), failed);
    advanceClock(1s);
    const auto retried = reload();
    EXPECT_EQ(retried.state, State::error);
    EXPECT_NE(retried.updatedAt, failed.updatedAt);

    // Fixed settings, written with the modification time the file had: the file itself
    // changed, so they start at the next check, not at the next retry.
    LoopbackListener cloud;
    const auto stamp = Files::modificationDate(path);
    ASSERT_TRUE(Files::atomicReplace(path, settings("127.0.0.1", cloud.port(), "editor", "pw").toJson().dump()));
    WorkflowFileTest::setModified(path, *stamp);
    EXPECT_EQ(reload().state, State::listening);
}

TEST_F(ResolveCloudForwarderTest, ABusyPortIsReportedAndRetried)
{
    LoopbackListener cloud;
    auto other = std::make_unique<LoopbackListener>(listenPort_);
    makeForwarder();
    save(settings("127.0.0.1", cloud.port(), "editor", "pw"));
    const auto busy = reload();
    const std::string text = "Port " + std::to_string(listenPort_)
        + " is in use (Orvo’s local library or another Postgres). Quit it so Resolve can reach the cloud.";
    EXPECT_EQ(busy.state, State::portBusy);
    EXPECT_EQ(busy.message, text);
    EXPECT_EQ(busy.lastError, text);

    // Freed, the port is taken at the first poll 10 s after the failure.
    other.reset();
    EXPECT_EQ(reload().state, State::portBusy);
    advanceClock(10s);
    const auto ready = reload();
    EXPECT_EQ(ready.state, State::listening);
    EXPECT_FALSE(ready.lastError);
}

// A server that says its last word and closes while Resolve is still sending: the word
// must arrive, followed by an orderly end, not a reset that could destroy it.
TEST_F(ResolveCloudForwarderTest, TheServersLastMessageArrivesBeforeAnOrderlyEnd)
{
    LoopbackListener cloud;
    const std::string lastWord = "FATAL:  password authentication failed for user \"editor\"";
    makeForwarder();
    save(settings("127.0.0.1", cloud.port(), "editor", "pw"));
    ASSERT_EQ(reload().state, State::listening);
    std::thread server([&] {
        const int fd = cloud.acceptOne();
        // Let Resolve's bytes pile up unread in the forwarder first.
        std::this_thread::sleep_for(300ms);
        send(fd, lastWord.data(), lastWord.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        std::this_thread::sleep_for(1s);
        close(fd);
    });

    const int resolve = LoopbackListener::connectTo(listenPort_);
    EXPECT_GE(resolve, 0);
    std::thread writer([resolve] {
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 64; ++i) {
            if (send(resolve, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        }
        shutdown(resolve, SHUT_WR);
    });
    const auto received = receiveAll(resolve, 30s);
    writer.join();
    server.join();
    close(resolve);
    EXPECT_EQ(received.bytes, lastWord);
    EXPECT_EQ(received.endError, 0) << std::strerror(received.endError);
}

TEST_F(ResolveCloudForwarderTest, OnlyProgramsOfTheSameUserAreForwarded)
{
    LoopbackListener cloud;
    struct Case {
        const char* name;
        SocketOwner::Peer peer;
        bool forwarded;
    };
    const std::vector<Case> cases = {
        {"same user", {SocketOwner::Peer::Lookup::found, geteuid()}, true},
        {"another user", {SocketOwner::Peer::Lookup::found, geteuid() + 1}, false},
        {"owner gone", {SocketOwner::Peer::Lookup::notFound, 0}, false},
        {"lookup failed for want of descriptors", {SocketOwner::Peer::Lookup::failed, 0, EMFILE}, false},
        {"no lookup on this system", {SocketOwner::Peer::Lookup::unsupported, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeForwarder([peer = c.peer](const NetworkConnection&) { return peer; });
        save(settings("127.0.0.1", cloud.port(), "editor", "pw"));
        ASSERT_EQ(reload().state, State::listening);
        const int resolve = LoopbackListener::connectTo(listenPort_);
        ASSERT_GE(resolve, 0);
        if (c.forwarded) {
            EXPECT_EQ(waitForStatus([](const auto& s) { return s.activeConnections == 1; }).activeConnections, 1);
            EXPECT_TRUE(stillOpen(resolve));
        } else {
            EXPECT_EQ(receiveAll(resolve, 30s).endError, 0);
            EXPECT_EQ(status().activeConnections, 0);
        }
        close(resolve);
        forwarder_->stop();
        ASSERT_TRUE(forwarder_->waitForQueuedWork(30s));
        CloudFiles::removeConnection(folder());
    }
}

// Who ended a quick session, as the breaker must count it, with a server that behaves
// in one exact way: only a server that ends the session itself is a rejection, however
// the two ends race each other.
TEST_F(ResolveCloudForwarderTest, OnlySessionsTheServerEndedCountAsRejections)
{
    using Side = std::function<void(int fd)>;
    // Reads until that many bytes came (or the stream ended), leaving the socket open.
    auto waitFor = [](int fd, size_t bytes) {
        std::string got;
        char buffer[64];
        while (got.size() < bytes) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 10000) <= 0) break;
            const ssize_t length = recv(fd, buffer, sizeof buffer, 0);
            if (length <= 0) break;
            got.append(buffer, static_cast<size_t>(length));
        }
        return got;
    };
    auto say = [](int fd, const std::string& words) { send(fd, words.data(), words.size(), MSG_NOSIGNAL); };
    struct Case {
        const char* name;
        Side server;
        Side client;
        bool trips;
    };
    const std::vector<Case> cases = {
        {"the server refuses and closes",
         [&](int fd) { say(fd, "refused"); },
         [&](int fd) { receiveAll(fd, 10s); },
         true},
        {"the client hangs up on the refusal before the server's process has ended",
         [&](int fd) {
             say(fd, "refused");
             std::this_thread::sleep_for(300ms);
         },
         [&](int fd) { waitFor(fd, 7); },
         true},
        {"the server answers the client's goodbye before the client's own end arrives",
         [&](int fd) { waitFor(fd, 7); },
         [&](int fd) {
             say(fd, "goodbye");
             receiveAll(fd, 10s);
         },
         false},
        {"a probe hangs up on the password request",
         [&](int fd) {
             say(fd, "password?");
             receiveAll(fd, 10s);
         },
         [&](int fd) { waitFor(fd, 9); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackListener cloud;
        ASSERT_TRUE(forwardingTo(cloud.port()));
        std::thread server([&] {
            for (int session = 0; session < 3; ++session) {
                const int fd = cloud.acceptOne();
                if (fd < 0) return;
                c.server(fd);
                close(fd);
            }
        });
        for (int session = 0; session < 3; ++session) {
            const int resolve = LoopbackListener::connectTo(listenPort_);
            ASSERT_GE(resolve, 0);
            c.client(resolve);
            close(resolve);
            // Each session ends before the next starts.
            idleStatus();
        }
        server.join();
        const auto after = idleStatus();
        EXPECT_EQ(after.pausedUntil.has_value(), c.trips);
        EXPECT_EQ(after.lastError == tripText, c.trips);
        forwarder_->stop();
        ASSERT_TRUE(forwarder_->waitForQueuedWork(5s));
        CloudFiles::removeConnection(folder());
    }
}

// Another local user holding thousands of connections: each is refused and closed at
// once, so the forwarder holds no descriptor for it, and this user's open session and
// new sessions carry on. Unsanitized the limit is lowered, so that descriptors held
// for refused connections would run out; sanitized it is raised, as the sanitizers
// need descriptors of their own, and the count shows what is held.
TEST_F(ResolveCloudForwarderTest, AFloodOfRefusedConnectionsHoldsNoDescriptorsAndCutsNoSession)
{
    if (geteuid() != 0) GTEST_SKIP() << "a flood by another user needs root";
    if (!kernelNamesSocketOwners()) GTEST_SKIP() << "this kernel offers no socket lookup";
    const int flood = 2000;
    const DescriptorLimit limit(DescriptorLimit::sanitized() ? 3 * flood : 384);
    LoopbackListener cloud;
    ASSERT_TRUE(forwardingTo(cloud.port()));
    const int resolve = LoopbackListener::connectTo(listenPort_);
    ASSERT_GE(resolve, 0);
    const int cloudSide = cloud.acceptOne();
    ASSERT_GE(cloudSide, 0);
    ASSERT_TRUE(carries(resolve, cloudSide, "before"));
    const size_t socketsBefore = socketDescriptors().size();

    // It reports once all its connections are made, and once all of them have ended,
    // and holds them until its input closes.
    Subprocess other({"runuser", "-u", "nobody", "--", "python3", "-c",
                      "import resource, select, socket, sys, time\n"
                      "soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)\n"
                      "resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))\n"
                      "held = [socket.create_connection(('127.0.0.1', " + std::to_string(listenPort_) + "))"
                      " for _ in range(" + std::to_string(flood) + ")]\n"
                      "print('connected', flush=True)\n"
                      "ended = set()\n"
                      "poller = select.poll()\n"
                      "for s in held: poller.register(s, select.POLLIN)\n"
                      "deadline = time.time() + 60\n"
                      "while len(ended) < len(held) and time.time() < deadline:\n"
                      "    for fd, _ in poller.poll(1000):\n"
                      "        ended.add(fd)\n"
                      "        poller.unregister(fd)\n"
                      "print('ended', len(ended), flush=True)\n"
                      "sys.stdin.read()\n"});
    EXPECT_EQ(other.readLine(60s), "connected");
    EXPECT_EQ(other.readLine(90s), "ended " + std::to_string(flood));
    // Every refused connection ended from our side has let go of its descriptor.
    EXPECT_LE(socketDescriptors().size(), socketsBefore + 8);

    const auto during = currentStatus();
    EXPECT_EQ(during.state, State::listening);
    EXPECT_EQ(during.activeConnections, 1);
    EXPECT_TRUE(carries(resolve, cloudSide, "during"));
    EXPECT_TRUE(carries(cloudSide, resolve, "answer"));
    const int another = LoopbackListener::connectTo(listenPort_);
    ASSERT_GE(another, 0);
    EXPECT_EQ(waitForStatus([](const auto& s) { return s.activeConnections == 2; }).activeConnections, 2);
    close(another);
    close(cloudSide);
    close(resolve);
}

// A neighbour's flood that goes on for minutes, ten connections every 10 s for three
// minutes: told once, then counted at most once a minute, at a refusal or at the poll
// of the agent, and ended by a quiet minute.
TEST_F(ResolveCloudForwarderTest, ALastingFloodIsCountedOnceAMinute)
{
    LoopbackListener cloud;
    const uid_t neighbour = geteuid() + 1;
    makeForwarder([&](const NetworkConnection&) { return SocketOwner::Peer{SocketOwner::Peer::Lookup::found, neighbour}; });
    save(settings("127.0.0.1", cloud.port(), "editor", "pw"));
    ASSERT_EQ(reload().state, State::listening);
    const auto counted = [](int refusals) {
        return "resolve-cloud: Refused " + std::to_string(refusals)
            + " more local connections of other users in the last minute\n";
    };
    // What the log says at each second of the flood that says anything.
    const std::map<int, std::string> said = {
        {0, "resolve-cloud: Refused a local connection made by user " + std::to_string(neighbour)
                + ": only this user’s programs may use the cloud library\n"},
        {60, counted(60)},
        {120, counted(60)},
        {180, counted(59)},
        {240, "resolve-cloud: No local connection of other users refused in the last minute (180 in all)\n"},
    };
    for (int second = 0; second <= 250; second += 10) {
        testing::internal::CaptureStderr();
        for (int refused = 0; second < 180 && refused < 10; ++refused) {
            const int resolve = LoopbackListener::connectTo(listenPort_);
            EXPECT_EQ(receiveAll(resolve, 30s).endError, 0);
            close(resolve);
        }
        reload();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, said.contains(second) ? said.at(second) : "") << "at " << second << " s";
        advanceClock(10s);
    }
}

TEST_F(ResolveCloudForwarderTest, SessionsPastTheCapAreRefusedUntilOneEnds)
{
    const size_t cap = ResolveCloudForwarder::maxSessions;
    const DescriptorLimit limit(8 * cap);
    LoopbackListener cloud;
    // The kernel completes the cloud side of every session without an accept.
    ASSERT_EQ(listen(cloud.fd(), static_cast<int>(2 * cap)), 0);
    ASSERT_TRUE(forwardingTo(cloud.port()));
    std::vector<int> sessions;
    for (size_t i = 0; i < cap; ++i) {
        sessions.push_back(LoopbackListener::connectTo(listenPort_));
        ASSERT_GE(sessions.back(), 0);
    }
    auto open = [&](size_t count) {
        return waitForStatus([count](const auto& s) { return s.activeConnections == int64_t(count); }).activeConnections;
    };
    ASSERT_EQ(open(cap), int64_t(cap));

    const int past = LoopbackListener::connectTo(listenPort_);
    ASSERT_GE(past, 0);
    EXPECT_EQ(receiveAll(past, 5s).endError, 0);
    close(past);
    EXPECT_EQ(status().activeConnections, int64_t(cap));
    EXPECT_TRUE(stillOpen(sessions.front()));

    close(sessions.back());
    sessions.pop_back();
    ASSERT_EQ(open(cap - 1), int64_t(cap - 1));
    sessions.push_back(LoopbackListener::connectTo(listenPort_));
    EXPECT_EQ(open(cap), int64_t(cap));
    EXPECT_TRUE(stillOpen(sessions.back()));
    for (const int fd : sessions) close(fd);
}

// Settings another user wrote, or could have changed, might send this user's login to
// a server of theirs: they are not used, and the status says why.
TEST_F(ResolveCloudForwarderTest, SettingsThatAreNotThisUsersOwnAreNotUsed)
{
    LoopbackListener cloud;
    const std::string file = CloudFiles::connectionURL(folder());
    const passwd* nobody = getpwnam("nobody");
    const std::string notUsed = "Not using the cloud library settings: ";
    struct Case {
        const char* name;
        std::string path;
        mode_t mode;   // for the path while the case runs
        bool stranger; // the path belongs to another user
        std::string why;
    };
    std::vector<Case> cases = {
        {"folder writable by its group", folder(), 0770, false, "other users can change “" + folder() + "”"},
        {"folder writable by anyone", folder(), 0707, false, "other users can change “" + folder() + "”"},
        {"settings writable by their group", file, 0620, false, "other users can change “" + file + "”"},
        {"settings writable by anyone", file, 0602, false, "other users can change “" + file + "”"},
    };
    if (geteuid() == 0 && nobody) {
        cases.push_back({"folder of another user", folder(), 0700, true, "“" + folder() + "” belongs to another user"});
        cases.push_back({"settings of another user", file, 0600, true, "“" + file + "” belongs to another user"});
    }
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeForwarder();
        auto connection = settings("127.0.0.1", cloud.port(), "editor", "pw");
        connection.libraryName = "Library " + std::to_string(++round);
        save(connection);
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        if (c.stranger) {
            ASSERT_EQ(chown(c.path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }

        const auto refused = reload();
        EXPECT_EQ(refused.state, State::error);
        EXPECT_EQ(refused.message, notUsed + c.why + ".");
        EXPECT_EQ(refused.lastError, refused.message);
        EXPECT_FALSE(refused.host);
        EXPECT_LT(LoopbackListener::connectTo(listenPort_), 0);

        // Made this user's own again, the same file is used at the next retry.
        ASSERT_EQ(chown(c.path.c_str(), geteuid(), getegid()), 0);
        ASSERT_EQ(chmod(c.path.c_str(), c.path == file ? 0600 : 0700), 0);
        advanceClock(10s);
        EXPECT_EQ(reload().state, State::listening);
        forwarder_->stop();
        ASSERT_TRUE(forwarder_->waitForQueuedWork(5s));
        CloudFiles::removeConnection(folder());
    }
}

TEST_F(ResolveCloudForwarderTest, AStopWaitedForLeavesTheStatusOff)
{
    LoopbackListener cloud;
    ASSERT_TRUE(forwardingTo(cloud.port()));
    const int resolve = LoopbackListener::connectTo(listenPort_);
    ASSERT_GE(resolve, 0);
    ASSERT_EQ(waitForStatus([](const auto& s) { return s.activeConnections == 1; }).activeConnections, 1);

    // As the helper does when it quits: the stop has run when the wait returns.
    forwarder_->stop();
    EXPECT_TRUE(forwarder_->waitForQueuedWork(30s));
    const auto off = status();
    EXPECT_EQ(off.state, State::off);
    EXPECT_EQ(off.message, "Cloud library off");
    EXPECT_EQ(off.activeConnections, 0);
    EXPECT_EQ(receiveAll(resolve, 30s).endError, 0);
    close(resolve);
}

} // namespace
