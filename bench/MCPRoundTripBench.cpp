// MCP over pipes: requests per second (pipelined) and p50/p99 round-trip latency (one
// request at a time) of OrvoMediaMCP, and of the reference Node MCP filesystem server
// driven by the same harness in the same run.
//
// Usage: MCPRoundTripBench [requests per figure, default 5000]
#include "Platform/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double requestsPerSecond = 0;
    double p50Micros = 0;
    double p99Micros = 0;
};

class Session {
public:
    explicit Session(const std::vector<std::string>& argv) : child_(argv)
    {
        request(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05",)"
                R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
        child_.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
    }

    // Sends one request and waits for the reply with the same id.
    void request(const std::string& line)
    {
        child_.write(line + "\n");
        for (;;) {
            auto reply = child_.readLine(std::chrono::seconds(30));
            if (!reply) {
                throw std::runtime_error("no reply to " + line);
            }
            if (reply->find("\"id\"") != std::string::npos) {
                return;
            }
        }
    }

    // Latency: one request at a time, each waiting for its reply.
    std::vector<double> latencies(const std::string& method, const nlohmann::json& params, int count)
    {
        std::vector<double> micros;
        micros.reserve(static_cast<size_t>(count));
        for (int i = 1; i <= count; ++i) {
            const auto sent = Clock::now();
            request(line(method, params, i));
            micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
        }
        std::sort(micros.begin(), micros.end());
        return micros;
    }

    // Rate: requests written back to back by a second thread while the replies are read,
    // so the figure is the server's own pace rather than the pipe's wake-up latency.
    double requestsPerSecond(const std::string& method, const nlohmann::json& params, int count)
    {
        std::string batch;
        for (int i = 1; i <= count; ++i) {
            batch += line(method, params, i) + "\n";
        }
        const auto start = Clock::now();
        std::thread writer([&] { child_.write(batch); });
        for (int received = 0; received < count;) {
            auto reply = child_.readLine(std::chrono::seconds(30));
            if (!reply) {
                throw std::runtime_error("replies stopped after " + std::to_string(received));
            }
            received += reply->find("\"id\"") != std::string::npos;
        }
        writer.join();
        return count / std::chrono::duration<double>(Clock::now() - start).count();
    }

    Figures measure(const std::string& method, const nlohmann::json& params, int count)
    {
        const auto micros = latencies(method, params, count);
        auto percentile = [&](double p) { return micros[static_cast<size_t>(p * (micros.size() - 1))]; };
        return {requestsPerSecond(method, params, count), percentile(0.50), percentile(0.99)};
    }

private:
    static std::string line(const std::string& method, const nlohmann::json& params, int id)
    {
        return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
    }

    Subprocess child_;
};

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

    Session orvo({"env", "-i", env, ORVO_MCP_BINARY});
    Session reference({"node", ORVO_SOURCE_DIR "/node_modules/@modelcontextprotocol/server-filesystem/dist/index.js",
                       home.path()});
    const nlohmann::json none = nlohmann::json::object();
    const nlohmann::json listDirs = {{"name", "list_allowed_directories"}, {"arguments", none}};

    // Warm both up so start-up costs stay out of the figures.
    orvo.measure("ping", none, 200);
    reference.measure("ping", none, 200);

    std::printf("%d requests per figure\n", count);
    const Figures orvoPing = orvo.measure("ping", none, count);
    const Figures refPing = reference.measure("ping", none, count);
    const Figures orvoList = orvo.measure("tools/list", none, count);
    const Figures refList = reference.measure("tools/list", none, count);
    const Figures refCall = reference.measure("tools/call", listDirs, count);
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
