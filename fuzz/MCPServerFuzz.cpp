// The MCP server's request lines, with the real tool table acting on a sandbox: each
// line of the input is one request, as the server's read loop splits its input. A
// reply must be one line of JSON that names the protocol and holds a result or an error.

#include "OrvoMediaMCP/MCPServer.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzSandbox.h"

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

void checkReply(const std::string& reply)
{
    check(!reply.empty() && reply.back() == '\n' && reply.find('\n') == reply.size() - 1);
    const auto parsed = nlohmann::json::parse(reply, nullptr, false);
    check(parsed.is_object() && parsed.value("jsonrpc", "") == "2.0" && parsed.contains("id"));
    check(parsed.contains("result") != parsed.contains("error"));
}

MCPServer& server()
{
    static MCPServer* instance = [] {
        const std::string volumes = FuzzSandbox::home() + "/Volumes";
        FuzzSandbox::store(volumes + "/Card/DCIM/A001.mov", "movie");
        FuzzSandbox::store(volumes + "/Card/notes.txt", "notes");
        FuzzSandbox::store(volumes + "/Backup/old/a.txt", "a");
        // Plain folders, not mounted drives: named as extra roots, the file tools act there.
        setenv("ORVO_MCP_EXTRA_ROOTS", (volumes + "/Card:" + volumes + "/Backup").c_str(), 1);
        return new MCPServer; // lives until exit, like the program's own
    }();
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (std::string_view rest = FuzzInput::text(data, size); !rest.empty();) {
        const auto [line, after] = FuzzInput::splitAt(rest, '\n');
        if (const auto reply = server().answer(line)) {
            checkReply(*reply);
        }
        rest = after;
    }
    return 0;
}
