// The cloud-library forwarder's cost, against one private PostgreSQL 15 in one run:
// pgbench -S transactions per second with 1 and 8 clients and with a new connection
// for every transaction (-C, 8 clients), the median round trip of "SELECT 1" on one
// connection, and the throughput of a 1 GB COPY ... TO STDOUT read by psql, each
//   - directly, through socat (the usual plain relay) and through the forwarder over
//     plain TCP: goals 8 clients and -C at least socat's, 1 client at least 0.95 of
//     socat's, the round trip within 20 µs of direct;
//   - over TLS to stunnel in front of the server (asking for the client certificate):
//     through stunnel in client mode and through the forwarder with the same client
//     identity: goal at least stunnel's figures.
//
// The routes take turns, round after round, and each figure is the median of its
// rounds, so that a busy moment of the machine does not land on one route alone.
//
// Usage: ForwarderBench [seconds per pgbench run, default 5] [rounds, default 3]. Build
// it optimised (scripts/run.sh's build/); it runs as root too (the server then runs as
// postgres).
#include "OrvoResolveHelper/ResolveCloudForwarder.h"
#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "TestSupport/FreePort.h"
#include "TestSupport/LoopbackListener.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/TemporaryPostgres.h"
#include "TestSupport/TemporaryStunnel.h"
#include "TestSupport/TestCertificates.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The role's name is also the database name: pgbench gets it as its last argument and psql as -d.
const std::string role = "bench";
const std::string password = "bench-pw-7";
// About 1 GiB of COPY text: rows of 1023 characters and a line feed.
const std::string copyGigabyte = "COPY (SELECT repeat('x', 1023) FROM generate_series(1, 1048576)) TO STDOUT";

// Polls up to 500 times with 20 ms between attempts, so about ten seconds of sleeping before it
// gives up with an exception. The probing connection is closed as soon as it succeeds, and the
// relay behind the port sees it as a client that came and went.
void waitUntilAccepting(int port)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = LoopbackListener::connectTo(port);
        if (fd >= 0) {
            close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("nothing accepts on port " + std::to_string(port));
}

// Runs a command to its end and turns a non-zero exit status into an exception carrying its error
// output and then its standard output, so no figure is taken from a failed run.
Subprocess::Result mustRun(const std::vector<std::string>& argv)
{
    auto result = Subprocess::run(argv);
    if (result.exitStatus != 0) throw std::runtime_error(argv[0] + " failed: " + result.err + result.out);
    return result;
}

// Runs pgbench for the given time and reads the rate from its report. -n skips the vacuum before
// the run, and the database name has to come after the options, so it is appended last.
double pgbenchTps(int port, const std::vector<std::string>& options, int seconds)
{
    std::vector<std::string> argv = {"pgbench", "-h", "127.0.0.1", "-p", std::to_string(port), "-U", role, "-n",
                                     "-T", std::to_string(seconds)};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(role);
    const auto result = mustRun(argv);
    const auto at = result.out.find("tps = ");
    if (at == std::string::npos) throw std::runtime_error("no tps in pgbench's report: " + result.out);
    // The 6 is the length of "tps = ", and stod stops at the first character that is not part of
    // the number: "tps = 1234.5 (without ..." gives 1234.5.
    return std::stod(result.out.substr(at + 6));
}

// Sorts its own copy, so the caller's order is kept. The list must not be empty. With an even
// count it returns the upper of the two middle values: three rounds give the second smallest, two
// rounds the larger.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median time of "SELECT 1" on one connection, in microseconds, from pgbench's
// log of every transaction (its third column).
double selectOneMicroseconds(int port, int seconds)
{
    // A fresh folder for each call keeps the logs of earlier routes and rounds out of this median.
    TemporaryDirectory folder;
    const std::string script = folder.path() + "/select1.sql";
    if (!Files::atomicReplace(script, "SELECT 1;\n")) throw std::runtime_error("cannot write " + script);
    // One client on one connection runs the script again and again. --log writes a line per
    // transaction to files whose names start with "latency", next to the script.
    mustRun({"pgbench", "-h", "127.0.0.1", "-p", std::to_string(port), "-U", role, "-n", "-c", "1", "-T",
             std::to_string(seconds), "-f", script, "--log", "--log-prefix=" + folder.path() + "/latency", role});
    std::vector<double> latencies;
    // A folder that cannot be listed counts as an empty one, which ends in the exception below
    // rather than in a figure.
    for (const auto& entry : listVisibleEntries(folder.path()).value_or(std::vector<DirectoryEntry>{})) {
        // rfind with position 0 matches only at the start of the name, so this is a prefix test;
        // it passes over select1.sql.
        if (entry.name.rfind("latency", 0) != 0) continue;
        std::string log;
        if (!Files::readAll(folder.path() + "/" + entry.name, log)) continue;
        std::istringstream lines(log);
        long client, transaction;
        double microseconds;
        std::string rest;
        // Reads the first three columns, then getline drops the rest so that the next pass starts
        // on a new line. A line "0 12 85 0 1700000000 123456" adds 85.
        while (lines >> client >> transaction >> microseconds && std::getline(lines, rest))
            latencies.push_back(microseconds);
    }
    if (latencies.empty()) throw std::runtime_error("no latencies in pgbench's log");
    return median(std::move(latencies));
}

// Times the whole psql process, so its start and login are part of the figure. -X keeps a user's
// psqlrc from changing the run.
double copyMegabytesPerSecond(int port)
{
    const auto start = std::chrono::steady_clock::now();
    mustRun({"psql", "-X", "-q", "-h", "127.0.0.1", "-p", std::to_string(port), "-U", role, "-d", role, "-o",
             "/dev/null", "-c", copyGigabyte});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Decimal megabytes: 1048576 rows of 1024 bytes are 1073.7 MB, so a copy that takes 2 seconds
    // gives about 537 MB/s.
    return 1048576.0 * 1024 / 1e6 / seconds;
}

// The results of one route in one round, or their medians. Route::medians() fills it by position,
// so the order of the fields must match the list there. Higher is better except for selectOne.
struct Figures {
    double oneClient = 0;
    double eightClients = 0;
    double connectEach = 0;
    double selectOne = 0; // microseconds
    double copy = 0;
};

// Takes the five figures one after the other, so they never compete with each other for the
// machine. Progress goes to stderr, which leaves the tables on stdout clean.
Figures measure(const std::string& route, int port, int seconds)
{
    std::fprintf(stderr, "measuring %s ...\n", route.c_str());
    Figures figures;
    figures.oneClient = pgbenchTps(port, {"-S", "-c", "1", "-j", "1"}, seconds);
    figures.eightClients = pgbenchTps(port, {"-S", "-c", "8", "-j", "8"}, seconds);
    figures.connectEach = pgbenchTps(port, {"-S", "-C", "-c", "8", "-j", "8"}, seconds);
    figures.selectOne = selectOneMicroseconds(port, seconds);
    figures.copy = copyMegabytesPerSecond(port);
    return figures;
}

struct Route {
    std::string name;
    int port;
    std::vector<Figures> rounds;

    // Takes the median of each figure separately, so the result may combine values from different
    // rounds. It needs at least one round, because median() cannot take an empty list.
    Figures medians() const
    {
        std::vector<double> one, eight, each, select, copy;
        for (const auto& figures : rounds) {
            one.push_back(figures.oneClient);
            eight.push_back(figures.eightClients);
            each.push_back(figures.connectEach);
            select.push_back(figures.selectOne);
            copy.push_back(figures.copy);
        }
        return {median(one), median(eight), median(each), median(select), median(copy)};
    }
};

// A forwarder on its own port and folder, listening.
class Forwarder {
public:
    // Writes the settings into the folder before asking for the reload, then polls the status in
    // that same folder. Listening ends the wait, starting keeps it going for up to 500 attempts,
    // and any other state throws with the status message. Once the constructor returns, the port
    // can be measured.
    Forwarder(const ResolveCloudConnection& settings) : port_(freeLoopbackPort())
    {
        forwarder_ = std::make_unique<ResolveCloudForwarder>(
            ResolveCloudForwarder::Options{static_cast<uint16_t>(port_), folder_.path(), {}});
        ResolveCloudLibraryFiles::writeConnection(settings, folder_.path());
        forwarder_->reloadIfNeeded();
        for (int attempt = 0; attempt < 500; ++attempt) {
            forwarder_->waitForQueuedWork(std::chrono::seconds(5));
            const auto status = ResolveCloudLibraryFiles::loadStatus(folder_.path());
            if (status.state == ResolveCloudStatus::State::listening) return;
            if (status.state != ResolveCloudStatus::State::starting)
                throw std::runtime_error("forwarder did not start: " + status.message);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("forwarder did not start");
    }
    // Stops the forwarder and gives queued work up to a second to finish while the folder still
    // exists.
    ~Forwarder()
    {
        forwarder_->stop();
        forwarder_->waitForQueuedWork(std::chrono::seconds(1));
    }

    int port() const { return port_; }

private:
    // Declared before forwarder_, so it is destroyed after it: members go in reverse order, and
    // the forwarder was given this folder's path.
    TemporaryDirectory folder_;
    int port_;
    std::unique_ptr<ResolveCloudForwarder> forwarder_;
};

// The settings both forwarders start from; main() adds the client identity and the CA for the TLS
// one. The values are given by position, so they depend on the field order of
// ResolveCloudConnection.
ResolveCloudConnection settingsFor(int port)
{
    return {"bench", "127.0.0.1", port, "Bench Library", role, password, "", "", "", std::nullopt, "2026-01-01T00:00:00Z"};
}

// Prints rates as ours divided by the anchor's, where above 1 is faster, but SELECT 1 as a signed
// difference, because its goal is an absolute time. 9500 against 10000 tps prints 0.95; 62 against
// 50 us prints +12.0.
void compare(const char* what, const Figures& ours, const Figures& anchor, const char* goal)
{
    auto ratio = [](double a, double b) { return a / b; };
    std::printf("%-34s 1 client %.2f   8 clients %.2f   -C %.2f   SELECT 1 %+.1f us   COPY %.2f   (%s)\n", what,
                ratio(ours.oneClient, anchor.oneClient), ratio(ours.eightClients, anchor.eightClients),
                ratio(ours.connectEach, anchor.connectEach), ours.selectOne - anchor.selectOne,
                ratio(ours.copy, anchor.copy), goal);
}

// One goal with the figure it is judged by, and whether this run met it.
void goal(const char* what, double figure, const char* unit, bool met)
{
    // The verdict comes from the caller's unrounded comparison, so a ratio of 0.9999 prints as
    // 1.00 and still counts as not met.
    std::printf("  %-46s %9.2f %-3s %s\n", what, figure, unit, met ? "met" : "NOT met");
}

} // namespace

// Returns 2 for bad arguments or missing tools and 1 when a step throws. A missed goal is only
// printed, and the exit status stays 0.
int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, which the check below turns into the usage
    // message.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (seconds <= 0 || rounds <= 0 || !TemporaryPostgres::available() || !TemporaryStunnel::available()) {
        std::fprintf(stderr, "usage: ForwarderBench [seconds > 0] [rounds > 0]; needs PostgreSQL 15, pgbench, socat "
                             "and stunnel4\n");
        return 2;
    }
    try {
        ScopedEnvironment environment;
        // libpq reads these in pgbench and psql. With TLS and GSS encryption off, the clients
        // speak plain PostgreSQL on every route, and on the TLS routes the relay does the
        // encrypting.
        environment.set("PGPASSWORD", password).set("PGSSLMODE", "disable").set("PGGSSENCMODE", "disable");
        TemporaryPostgres server;
        server.addLogin(role, password);
        // Creates the pgbench tables at scale 10, a million account rows, which the -S runs read.
        // Every route reaches this same data.
        mustRun({"pgbench", "-h", "127.0.0.1", "-p", std::to_string(server.port()), "-U", role, "-i", "-q", "-s", "10", role});

        const int socatPort = freeLoopbackPort();
        // fork gives each connection its own socat process. Without it socat would serve a single
        // connection and exit, and the probe in waitUntilAccepting() would already use that one
        // up.
        Subprocess socat({"socat", "TCP-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,reuseaddr,fork",
                          "TCP:127.0.0.1:" + std::to_string(server.port())});
        waitUntilAccepting(socatPort);

        TestCertificates certificates;
        const int tlsPort = freeLoopbackPort();
        // The TLS end in front of the server: it demands a client certificate that chains to the
        // test CA and passes the decrypted stream on to PostgreSQL.
        TemporaryStunnel front("[library]\naccept = 127.0.0.1:" + std::to_string(tlsPort) + "\nconnect = 127.0.0.1:"
                                   + std::to_string(server.port()) + "\ncert = " + certificates.path("server.crt")
                                   + "\nkey = " + certificates.path("server.key") + "\nCAfile = "
                                   + certificates.path("ca.crt")
                                   + "\nrequireCert = yes\nverifyChain = yes\nsslVersionMin = TLSv1.2\n",
                               {tlsPort});
        const int stunnelClientPort = freeLoopbackPort();
        // The anchor for the TLS route: takes plain connections, presents the client certificate,
        // and checks the server's chain and that its certificate is for 127.0.0.1.
        TemporaryStunnel stunnelClient("[client]\nclient = yes\naccept = 127.0.0.1:" + std::to_string(stunnelClientPort)
                                           + "\nconnect = 127.0.0.1:" + std::to_string(tlsPort) + "\ncert = "
                                           + certificates.path("client.crt") + "\nkey = "
                                           + certificates.path("client.key") + "\nCAfile = "
                                           + certificates.path("ca.crt")
                                           + "\nverifyChain = yes\ncheckIP = 127.0.0.1\nsslVersionMin = TLSv1.2\n",
                                       {stunnelClientPort});

        Forwarder plain(settingsFor(server.port()));
        // Points at the same stunnel front as the stunnel client, so the two TLS routes differ
        // only in the relay on the client's side.
        auto tlsSettings = settingsFor(tlsPort);
        tlsSettings.clientP12Base64 = certificates.base64("client.p12");
        tlsSettings.clientP12Password = TestCertificates::p12Passphrase;
        tlsSettings.serverCaPem = certificates.text("ca.crt");
        Forwarder tls(tlsSettings);

        // The order matters: the comparisons and goals below pick routes by index, 0 to 4.
        std::vector<Route> routes = {{"direct", server.port(), {}},
                                     {"socat (plain)", socatPort, {}},
                                     {"forwarder (plain)", plain.port(), {}},
                                     {"stunnel client (TLS)", stunnelClientPort, {}},
                                     {"forwarder (TLS)", tls.port(), {}}};
        // With the defaults, five routes, three rounds and four pgbench runs of 5 seconds make
        // about 300 seconds, plus fifteen copies.
        for (int round = 0; round < rounds; ++round) {
            for (auto& route : routes) route.rounds.push_back(measure(route.name, route.port, seconds));
        }

        std::printf("pgbench -S for %d s per run (scale 10), -C with 8 clients; SELECT 1 median on one connection; "
                    "COPY of 1 GiB to psql -o /dev/null; medians of %d rounds\n",
                    seconds, rounds);
        std::printf("%-24s %12s %13s %10s %13s %10s\n", "route", "tps 1 client", "tps 8 clients", "tps -C",
                    "SELECT 1 us", "COPY MB/s");
        for (const auto& route : routes) {
            const Figures figures = route.medians();
            std::printf("%-24s %12.0f %13.0f %10.0f %13.1f %10.0f\n", route.name.c_str(), figures.oneClient,
                        figures.eightClients, figures.connectEach, figures.selectOne, figures.copy);
        }
        std::printf("\nratios (ours / anchor) and the SELECT 1 difference:\n");
        compare("forwarder (plain) vs direct", routes[2].medians(), routes[0].medians(),
                "goal: SELECT 1 within +20 us");
        compare("forwarder (plain) vs socat", routes[2].medians(), routes[1].medians(),
                "goal: 8 clients and -C >= 1, 1 client >= 0.95");
        compare("forwarder (TLS) vs stunnel client", routes[4].medians(), routes[3].medians(), "goal: >= 1");

        const Figures direct = routes[0].medians(), viaSocat = routes[1].medians(), ours = routes[2].medians(),
                      viaStunnel = routes[3].medians(), oursTls = routes[4].medians();
        std::printf("\ngoals, each with the figure it is judged by:\n");
        goal("8 clients, forwarder (plain) / socat >= 1", ours.eightClients / viaSocat.eightClients, "x",
             ours.eightClients >= viaSocat.eightClients);
        goal("-C, forwarder (plain) / socat >= 1", ours.connectEach / viaSocat.connectEach, "x",
             ours.connectEach >= viaSocat.connectEach);
        // Compares by multiplying: against socat's 10000 tps the forwarder needs 9500.
        goal("1 client, forwarder (plain) / socat >= 0.95", ours.oneClient / viaSocat.oneClient, "x",
             ours.oneClient >= 0.95 * viaSocat.oneClient);
        // The difference is signed, so a forwarder figure below the direct one also meets the
        // goal.
        goal("SELECT 1, forwarder (plain) - direct <= 20 us", ours.selectOne - direct.selectOne, "us",
             ours.selectOne - direct.selectOne <= 20);
        // The only TLS figure with a verdict; the other TLS ratios appear just in the comparison
        // above.
        goal("8 clients, forwarder (TLS) / stunnel >= 1", oursTls.eightClients / viaStunnel.eightClients, "x",
             oursTls.eightClients >= viaStunnel.eightClients);
        // With fork, socat goes on accepting until it is told to stop.
        kill(socat.pid(), SIGTERM);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ForwarderBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
