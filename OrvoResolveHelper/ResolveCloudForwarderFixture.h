// Shared by the forwarder's tests: a forwarder on a free port with its files in a
// folder of its own, a clock the test can move forward, the settings written the way
// the main application writes them, and the status read back the way the agent reads it.
#pragma once

#include "OrvoResolveHelper/ResolveCloudForwarder.h"
#include "Platform/Formats/Sha256.h"
#include "Platform/Process/Clock.h"
#include "Platform/Process/Subprocess.h"
#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "TestSupport/FreePort.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class ResolveCloudForwarderFixture : public testing::Test {
protected:
    using State = ResolveCloudStatus::State;

    ~ResolveCloudForwarderFixture() override
    {
        if (forwarder_) {
            forwarder_->stop();
            forwarder_->waitForQueuedWork(std::chrono::seconds(5));
            forwarder_.reset();
        }
    }

    const std::string& folder() const { return folder_.path(); }

    // Later calls of Clock::now(), the forwarder's included, run this much ahead.
    void advanceClock(std::chrono::seconds by) { offsetSeconds_ += by.count(); }

    static ResolveCloudConnection settings(const std::string& host, int port, const std::string& user,
                                           const std::string& password)
    {
        ResolveCloudConnection connection;
        connection.workspaceId = "ws-test";
        connection.host = host;
        connection.port = port;
        connection.libraryName = "Studio Library";
        connection.dbUser = user;
        connection.dbPassword = password;
        connection.updatedAt = "2026-01-01T00:00:00Z";
        return connection;
    }

    void makeForwarder(std::function<SocketOwner::Peer(const NetworkConnection&)> peerOwner = {})
    {
        forwarder_ = std::make_unique<ResolveCloudForwarder>(
            ResolveCloudForwarder::Options{static_cast<uint16_t>(listenPort_), folder(), std::move(peerOwner)});
    }

    // A new forwarder to a cloud library at 127.0.0.1:port, listening once this is true.
    bool forwardingTo(int port)
    {
        makeForwarder();
        save(settings("127.0.0.1", port, "editor", "pw"));
        return reload().state == State::listening;
    }

    void save(const ResolveCloudConnection& connection) { ResolveCloudLibraryFiles::writeConnection(connection, folder()); }

    ResolveCloudStatus status() const { return ResolveCloudLibraryFiles::loadStatus(folder()); }

    // One poll of the agent, once it has run and a listener it started is ready.
    ResolveCloudStatus reload()
    {
        forwarder_->reloadIfNeeded();
        EXPECT_TRUE(forwarder_->waitForQueuedWork(std::chrono::seconds(10)));
        return waitForStatus([](const ResolveCloudStatus& s) { return s.state != State::starting; });
    }

    // The status once it satisfies the condition; the last one after 10 s.
    ResolveCloudStatus waitForStatus(const std::function<bool(const ResolveCloudStatus&)>& condition) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto current = status();
        while (!condition(current) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            current = status();
        }
        return current;
    }

    // The status once the forwarder has done and written what it was asked before.
    ResolveCloudStatus currentStatus()
    {
        EXPECT_TRUE(forwarder_->waitForQueuedWork(std::chrono::seconds(5)));
        return status();
    }

    // The status once every forwarded pair has closed, as the forwarder wrote it after
    // that: status.json lags behind by design, so an older file may show no pair too.
    ResolveCloudStatus idleStatus()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const auto current = currentStatus();
            if (current.activeConnections == 0 || std::chrono::steady_clock::now() > deadline) return current;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // This process's environment with the entries added.
    static std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
    {
        std::vector<std::string> entries(extra);
        for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
        return entries;
    }

    // psql (or pgbench, with its own arguments) against 127.0.0.1:port as the user.
    static Subprocess::Result client(std::vector<std::string> argv, const std::string& password,
                                     const std::string& input = {})
    {
        return Subprocess::run(argv, input,
                               {environmentWith({"PGPASSWORD=" + password, "PGSSLMODE=disable", "PGGSSENCMODE=disable",
                                                 "PGCONNECT_TIMEOUT=20"}),
                                ""});
    }

    static Subprocess::Result psql(int port, const std::string& user, const std::string& password, const std::string& sql)
    {
        return client({"psql", "-X", "-q", "-A", "-t", "-w", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                       std::to_string(port), "-U", user, "-d", user, "-c", sql},
                      password);
    }

    // About 100 MB out of the server and 30 MB into it through the forwarder as "tester",
    // byte for byte: the copy out as a direct connection to serverPort gets it, the copy
    // in as the server hashes what it stored.
    void expectLargeCopiesUnchanged(int serverPort, const std::string& password)
    {
        const std::string copyOut = "COPY (SELECT i, repeat(md5(i::text), 30) FROM generate_series(1, 105000) i) TO STDOUT";
        const auto direct = psql(serverPort, "tester", password, copyOut);
        const auto forwarded = psql(listenPort_, "tester", password, copyOut);
        ASSERT_EQ(direct.exitStatus, 0) << direct.err;
        ASSERT_EQ(forwarded.exitStatus, 0) << forwarded.err;
        EXPECT_GT(direct.out.size(), 100'000'000u);
        EXPECT_EQ(forwarded.out.size(), direct.out.size());
        EXPECT_EQ(Sha256::hexDigest(forwarded.out), Sha256::hexDigest(direct.out));

        std::string rows;
        std::string payloads;
        for (int row = 0; payloads.size() < 30'000'000; ++row) {
            const std::string payload =
                Sha256::hexDigest(std::to_string(row)) + std::string(400, static_cast<char>('a' + row % 26));
            rows += std::to_string(row) + "\t" + payload + "\n";
            payloads += payload;
        }
        const auto table = psql(listenPort_, "tester", password, "CREATE TABLE uploaded (n int, payload text)");
        ASSERT_EQ(table.exitStatus, 0) << table.err;
        const auto copyIn = client({"psql", "-X", "-q", "-w", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                                    std::to_string(listenPort_), "-U", "tester", "-d", "tester", "-c",
                                    "COPY uploaded FROM STDIN"},
                                   password, rows);
        ASSERT_EQ(copyIn.exitStatus, 0) << copyIn.err;
        const auto stored = psql(serverPort, "tester", password,
                                 "SELECT encode(sha256(convert_to(string_agg(payload, '' ORDER BY n), 'UTF8')), 'hex') "
                                 "FROM uploaded");
        ASSERT_EQ(stored.exitStatus, 0) << stored.err;
        EXPECT_EQ(stored.out, Sha256::hexDigest(payloads) + "\n");
    }

    const int listenPort_ = freeLoopbackPort();
    std::unique_ptr<ResolveCloudForwarder> forwarder_;

private:
    TemporaryDirectory folder_;
    std::atomic<int64_t> offsetSeconds_{0};
    Clock::Override clock_{[this] {
        return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now())
            + std::chrono::seconds(offsetSeconds_.load());
    }};
};
