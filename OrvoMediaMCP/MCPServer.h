// The MCP server: JSON-RPC 2.0 requests on one input stream, one reply line each on
// one output stream, one request at a time, until the input ends.
#pragma once

#include "OrvoMediaMCP/MCPTools.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MCPServer {
public:
    // Serves the given tool table, reading requests from inputFd and writing replies to
    // outputFd; nothing else may write to outputFd.
    explicit MCPServer(std::vector<MCPTools::Definition> table = MCPTools::all(), int inputFd = 0, int outputFd = 1);
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    // The read loop; returns at end of input, or when the output's reader has gone
    // (the program must ignore SIGPIPE for the server to notice).
    void run();

    // Has run() call `work` once whenever the input stays quiet for `after` following a
    // request it answered.
    void whenQuiet(std::chrono::milliseconds after, std::function<void()> work);

    // The reply line (with its line feed) for one request line, or nothing when the line
    // gets no reply: blank, not a JSON object, no text "method", or no "id" (a
    // notification, which is not carried out either).
    std::optional<std::string> answer(std::string_view line);

private:
    nlohmann::json dispatch(const std::string& method, const nlohmann::json& params);
    nlohmann::json callTool(const nlohmann::json& params);
    static nlohmann::json errorObject(int code, const std::string& message);
    // One reply line: the id with the member "result" or "error" holding the body.
    static std::string encode(const nlohmann::json& id, std::string_view member, const nlohmann::json& body);
    // False once the output's reader has closed its end.
    bool write(const std::string& line);

    // Waits up to the quiet time for input, calling the quiet work when none came.
    void waitForInput();

    const std::vector<MCPTools::Definition> table_;
    std::map<std::string, const MCPTools::Definition*, std::less<>> tools_;
    int in_;
    int out_;
    std::chrono::milliseconds quietAfter_ {0};
    std::function<void()> onQuiet_;
    bool answeredSinceQuiet_ = false;
};
