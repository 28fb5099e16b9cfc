// The forwarder with a client certificate: TLS from the first byte to stunnel, which
// fronts a real PostgreSQL 15, asks for a client certificate and checks its chain.
#include "OrvoResolveHelper/ResolveCloudForwarderFixture.h"

#include "TestSupport/TemporaryPostgres.h"
#include "TestSupport/LoopbackListener.h"
#include "TestSupport/TemporaryStunnel.h"
#include "TestSupport/TestCertificates.h"

#include <gmock/gmock.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

const std::string password = "tester-pw-41";

class ResolveCloudForwarderTlsTest : public ResolveCloudForwarderFixture {
protected:
    // Settings that reach the cloud library through TLS with the named archive and CA.
    ResolveCloudConnection tlsSettings(const std::string& host, int port, const std::string& archive,
                                       const std::string& ca) const
    {
        auto connection = settings(host, port, "tester", password);
        connection.clientP12Base64 = certificates_.base64(archive);
        connection.clientP12Password = TestCertificates::p12Passphrase;
        connection.serverCaPem = certificates_.text(ca);
        return connection;
    }

    TestCertificates certificates_;
};

// With PostgreSQL behind stunnel: "localhost" and 127.0.0.1 with the right
// certificate on one port, a certificate for another host only on the other.
class ResolveCloudForwarderStunnelTest : public ResolveCloudForwarderTlsTest {
protected:
    void SetUp() override
    {
        if (!TemporaryPostgres::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
        if (!TemporaryStunnel::available()) GTEST_SKIP() << "stunnel4 is not installed";
        server_ = std::make_unique<TemporaryPostgres>();
        server_->addLogin("tester", password);
        auto service = [&](const std::string& name, int port, const std::string& certificate) {
            return "[" + name + "]\naccept = 127.0.0.1:" + std::to_string(port) + "\nconnect = 127.0.0.1:"
                + std::to_string(server_->port()) + "\ncert = " + certificates_.path(certificate + ".crt")
                + "\nkey = " + certificates_.path(certificate + ".key") + "\nCAfile = " + certificates_.path("ca.crt")
                + "\nrequireCert = yes\nverifyChain = yes\nsslVersionMin = TLSv1.2\n";
        };
        stunnel_ = std::make_unique<TemporaryStunnel>(
            service("library", tlsPort_, "server") + service("elsewhere", elsewherePort_, "elsewhere"),
            std::vector<int>{tlsPort_, elsewherePort_});
        makeForwarder();
    }

    const int tlsPort_ = freeLoopbackPort();
    const int elsewherePort_ = freeLoopbackPort();
    std::unique_ptr<TemporaryPostgres> server_;
    std::unique_ptr<TemporaryStunnel> stunnel_;
};

TEST_F(ResolveCloudForwarderStunnelTest, CarriesSessionsOverTlsWithTheClientIdentity)
{
    for (const std::string archive : {"client.p12", "client-legacy.p12"}) {
        for (const std::string host : {"127.0.0.1", "localhost"}) {
            SCOPED_TRACE(archive + " to " + host);
            save(tlsSettings(host, tlsPort_, archive, "ca.crt"));
            const auto ready = reload();
            EXPECT_EQ(ready.state, State::listening);
            EXPECT_EQ(ready.message, "Cloud library ready · " + host);
            const auto session = psql(listenPort_, "tester", password, "SELECT current_user");
            EXPECT_EQ(session.exitStatus, 0) << session.err << stunnel_->log();
            EXPECT_EQ(session.out, "tester\n");
            const auto after = idleStatus();
            EXPECT_TRUE(after.lastConnectMs);
            EXPECT_FALSE(after.lastError);
        }
    }
    expectLargeCopiesUnchanged(server_->port(), password);
    EXPECT_FALSE(idleStatus().lastError);
}

TEST_F(ResolveCloudForwarderStunnelTest, RefusedTlsSessionsSayWhy)
{
    struct Case {
        const char* name;
        ResolveCloudConnection settings;
        std::string lastError; // its beginning
    };
    const std::vector<Case> cases = {
        {"server certificate from another CA", tlsSettings("127.0.0.1", tlsPort_, "client.p12", "otherca.crt"),
         "Can’t reach the cloud library: certificate verify failed: "},
        {"server certificate for another host", tlsSettings("127.0.0.1", elsewherePort_, "client.p12", "ca.crt"),
         "Can’t reach the cloud library: certificate verify failed: IP address mismatch"},
        {"host name not in the server certificate", tlsSettings("localhost", elsewherePort_, "client.p12", "ca.crt"),
         "Can’t reach the cloud library: certificate verify failed: hostname mismatch"},
        // Under TLS 1.3 the server's verdict on the client comes after the handshake, as
        // an alert in place of the first answer.
        {"client certificate the server does not trust", tlsSettings("127.0.0.1", tlsPort_, "stranger.p12", "ca.crt"),
         "Can’t reach the cloud library: tlsv1 alert unknown ca"},
    };
    // What the forwarder logs while the step runs.
    const auto logged = [](const std::function<void()>& step) {
        testing::internal::CaptureStderr();
        step();
        return testing::internal::GetCapturedStderr();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(c.settings);
        EXPECT_EQ(reload().state, State::listening);
        // Resolve tries again: the reason is logged once, in OpenSSL's words.
        std::string reason;
        const std::string log = logged([&] {
            for (int attempt = 0; attempt < 2; ++attempt) {
                const auto refused = psql(listenPort_, "tester", password, "SELECT 1");
                EXPECT_NE(refused.exitStatus, 0);
                // Its failure was handed to the forwarder before the session ended.
                EXPECT_TRUE(forwarder_->waitForQueuedWork(10s));
                const auto after = waitForStatus([](const auto& s) { return s.lastError && s.activeConnections == 0; });
                EXPECT_EQ(after.state, State::listening);
                reason = after.lastError.value_or("");
            }
        });
        EXPECT_THAT(reason, StartsWith(c.lastError));
        EXPECT_EQ(log, "resolve-cloud: " + reason + "\n");
        // A minute on, the second failure is counted; a quiet minute after that ends the
        // spell, and the next case's first failure is told again.
        advanceClock(60s);
        EXPECT_EQ(logged([&] { reload(); }),
                  "resolve-cloud: Lost 1 more connection to the cloud library in the last minute\n");
        advanceClock(60s);
        EXPECT_EQ(logged([&] { reload(); }),
                  "resolve-cloud: No connection to the cloud library lost in the last minute (2 in all)\n");
    }
}

TEST_F(ResolveCloudForwarderTlsTest, CertificateProblemsInTheSettingsStopTheStart)
{
    makeForwarder();
    const std::string prefix = "Cloud library certificate problem: ";
    auto with = [&](auto change) {
        auto connection = tlsSettings("127.0.0.1", 5432, "client.p12", "ca.crt");
        change(connection);
        return connection;
    };
    struct Case {
        const char* name;
        ResolveCloudConnection settings;
        std::string message; // whole, or its beginning when it ends in "(": then OpenSSL's words follow
    };
    const std::vector<Case> cases = {
        {"archive without a key",
         with([&](auto& c) { c.clientP12Base64 = certificates_.base64("client-nokey.p12"); }),
         prefix + "client certificate has no private key"},
        {"wrong pass phrase", with([](auto& c) { c.clientP12Password = "not the pass phrase"; }),
         prefix + "client certificate import failed (mac verify failure)"},
        {"not an archive", with([](auto& c) { c.clientP12Base64 = "SGVsbG8sIHdvcmxkIQ=="; }),
         prefix + "client certificate import failed ("},
        {"broken base64", with([](auto& c) { c.clientP12Base64 = "MIIK*not/base64"; }),
         prefix + "client certificate isn’t valid base64"},
        {"CA text without certificates",
         with([](auto& c) { c.serverCaPem = "-----BEGIN CERTIFICATE-----\nbroken!\n-----END CERTIFICATE-----\n"; }),
         prefix + "no CA certificate in the settings"},
    };
    std::optional<std::string> before; // the problem of the case before
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        save(c.settings);
        testing::internal::CaptureStderr();
        const auto failed = reload();
        const std::string log = testing::internal::GetCapturedStderr();
        // Each problem logged as it begins, after the line that ends the one before.
        EXPECT_EQ(log, (before ? "resolve-cloud: No longer: " + *before + "\n" : std::string())
                           + "resolve-cloud: " + failed.message + "\n");
        before = failed.message;
        EXPECT_EQ(failed.state, State::error);
        if (c.message.back() == '(') {
            // Words, not an error number.
            EXPECT_THAT(failed.message, testing::MatchesRegex(".*\\([a-zA-Z][a-zA-Z0-9 ]*\\)"));
            EXPECT_THAT(failed.message, StartsWith(c.message));
        } else {
            EXPECT_EQ(failed.message, c.message);
        }
        EXPECT_EQ(failed.lastError, failed.message);
        EXPECT_LT(LoopbackListener::connectTo(listenPort_), 0);
    }
}

} // namespace
