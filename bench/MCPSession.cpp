/*
 * Exchanges JSON-RPC messages, one per line, with a child process and times the answers. Requests
 * are numbered by line() and answered through nextReply(), which counts replies rather than
 * matching their ids. Each call therefore has to read all its replies before the next one begins.
 */
#include "bench/MCPSession.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

MCPSession::MCPSession(const std::vector<std::string>& argv, const Subprocess::Options& options)
    : child_(argv, options)
{
    request("initialize", {{"protocolVersion", "2024-11-05"},
                           {"capabilities", nlohmann::json::object()},
                           {"clientInfo", {{"name", "bench"}, {"version", "1"}}}});
    // A notification has no id and gets no reply, so nothing is read here.
    child_.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
}

std::string MCPSession::line(const std::string& method, const nlohmann::json& params)
{
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", ++nextId_}, {"method", method}, {"params", params}}.dump() + "\n";
}

std::string MCPSession::nextReply()
{
    for (;;) {
        auto reply = child_.readLine(std::chrono::minutes(5));
        if (!reply) {
            throw std::runtime_error("the server stopped answering");
        }
        // A plain text search, which keeps JSON parsing out of the timed loops.
        if (reply->find("\"id\"") != std::string::npos) {
            return *reply;
        }
    }
}

nlohmann::json MCPSession::request(const std::string& method, const nlohmann::json& params)
{
    child_.write(line(method, params));
    return nlohmann::json::parse(nextReply());
}

std::vector<double> MCPSession::latencies(const std::string& method, const nlohmann::json& params, int count)
{
    std::vector<double> micros;
    micros.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Built before the clock starts, so serialising is not timed.
        const std::string request = line(method, params);
        const auto sent = Clock::now();
        child_.write(request);
        nextReply();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    std::sort(micros.begin(), micros.end());
    return micros;
}

double MCPSession::requestsPerSecond(const std::string& method, const nlohmann::json& params, int count)
{
    std::string batch;
    for (int i = 0; i < count; ++i) {
        batch += line(method, params);
    }
    const auto start = Clock::now();
    // Writing everything before reading could block both sides once the pipes fill up.
    std::thread writer([&] { child_.write(batch); });
    for (int received = 0; received < count; ++received) {
        nextReply();
    }
    writer.join();
    return count / std::chrono::duration<double>(Clock::now() - start).count();
}

double percentile(const std::vector<double>& sorted, double fraction)
{
    // Rounds to the nearest index: for 200 samples, 0.99 gives 0.99 * 199 + 0.5 = 197.51, so index
    // 197.
    return sorted.empty() ? 0 : sorted[static_cast<size_t>(fraction * double(sorted.size() - 1) + 0.5)];
}
