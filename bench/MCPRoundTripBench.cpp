// MCP over pipes: requests per second (pipelined) and p50/p99 round-trip latency (one
// request at a time) of OrvoMediaMCP, and of the reference Node MCP filesystem server
// driven by the same harness in the same run.
//
// Usage: MCPRoundTripBench [requests per figure, default 5000]
#include "bench/MCPSession.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Figures {
    double requestsPerSecond = 0;
    double p50Micros = 0;
    double p99Micros = 0;
};

Figures measure(MCPSession& session, const std::string& method, const nlohmann::json& params, int count)
{
    const auto micros = session.latencies(method, params, count);
    return {session.requestsPerSecond(method, params, count), percentile(micros, 0.50), percentile(micros, 0.99)};
}

void print(const char* server, const char* what, const Figures& f)
{
    std::printf("%-22s %-34s %10.0f req/s   p50 %8.1f us   p99 %8.1f us\n", server, what, f.requestsPerSecond,
                f.p50Micros, f.p99Micros);
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    TemporaryDirectory home;
    const std::string env = "HOME=" + home.path();

    MCPSession orvo({"env", "-i", env, ORVO_MCP_BINARY});
    MCPSession reference({"node", ORVO_SOURCE_DIR "/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js",
                          home.path()});
    const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json listDirs = {{"name", "list_allowed_directories"}, {"arguments", none}};

    // Warm both up so start-up costs stay out of the figures.
    measure(orvo, "ping", none, 200);
    measure(reference, "ping", none, 200);

    std::printf("%d requests per figure\n", count);
    const Figures orvoPing = measure(orvo, "ping", none, count);
    const Figures refPing = measure(reference, "ping", none, count);
    const Figures orvoList = measure(orvo, "tools/list", none, count);
    const Figures refList = measure(reference, "tools/list", none, count);
    const Figures refCall = measure(reference, "tools/call", listDirs, count);
    print("OrvoMediaMCP", "ping", orvoPing);
    print("server-filesystem", "ping", refPing);
    print("OrvoMediaMCP", "tools/list", orvoList);
    print("server-filesystem", "tools/list", refList);
    print("server-filesystem", "list_allowed_directories", refCall);
    std::printf("rate ratio (goal >= 10x): ping %.1fx, tools/list %.1fx, tools/list vs list_allowed_directories %.1fx\n",
                orvoPing.requestsPerSecond / refPing.requestsPerSecond,
                orvoList.requestsPerSecond / refList.requestsPerSecond,
                orvoList.requestsPerSecond / refCall.requestsPerSecond);
    return 0;
}
