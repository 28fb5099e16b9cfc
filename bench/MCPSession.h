// One MCP server run as a child process for the benchmarks: the handshake, then
// requests over its pipes, timed one at a time or back to back. Both OrvoMediaMCP and
// the reference Node server are driven through it, so they are measured alike.
#pragma once

#include "Platform/Process/Subprocess.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class MCPSession {
public:
    // Starts the server and completes the handshake. Throws std::runtime_error when the
    // server does not answer.
    explicit MCPSession(const std::vector<std::string>& argv, const Subprocess::Options& options = {});

    // Sends one request and waits for the reply with an id: that reply, parsed.
    nlohmann::json request(const std::string& method, const nlohmann::json& params);

    // Latency in microseconds of `count` requests, one at a time, sorted.
    std::vector<double> latencies(const std::string& method, const nlohmann::json& params, int count);

    // Requests per second: `count` requests written back to back by a second thread while
    // the replies are read, so the figure is the server's own pace rather than the pipe's
    // wake-up latency.
    double requestsPerSecond(const std::string& method, const nlohmann::json& params, int count);

private:
    std::string line(const std::string& method, const nlohmann::json& params);
    // The next reply that carries an id (notifications and logs are passed over).
    std::string nextReply();

    Subprocess child_;
    int nextId_ = 0;
};

// The value at the fraction (0.5 for the median) of sorted samples.
double percentile(const std::vector<double>& sorted, double fraction);
