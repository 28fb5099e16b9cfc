// The error every MCP tool throws for a refusal, a bad argument or a failed operation;
// the client receives its message with code -32000. One that finds what it works on
// unusable (the catalog cannot be read) throws `unavailable`: the call then answers a
// tool result marked as an error, with the message as its text, for the model to read.
#pragma once

#include <stdexcept>
#include <string>

struct MCPError : std::runtime_error {
    enum class Kind { refused, badArgs, failed, unavailable };

    static MCPError refused(const std::string& message) { return MCPError(Kind::refused, message); }
    static MCPError badArgs(const std::string& message) { return MCPError(Kind::badArgs, message); }
    static MCPError failed(const std::string& message) { return MCPError(Kind::failed, message); }
    static MCPError unavailable(const std::string& message) { return MCPError(Kind::unavailable, message); }

    static constexpr int code = -32000;
    Kind kind;

private:
    MCPError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
};
