// The error every MCP tool throws for a refusal, a bad argument or a failed operation;
// the client receives its message with code -32000.
#pragma once

#include <stdexcept>
#include <string>

struct MCPError : std::runtime_error {
    enum class Kind { refused, badArgs, failed };

    static MCPError refused(const std::string& message) { return MCPError(Kind::refused, message); }
    static MCPError badArgs(const std::string& message) { return MCPError(Kind::badArgs, message); }
    static MCPError failed(const std::string& message) { return MCPError(Kind::failed, message); }

    static constexpr int code = -32000;
    Kind kind;

private:
    MCPError(Kind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
};
