// OrvoMediaMCP: the catalog's MCP server on standard input and output.
#include "OrvoMediaMCP/MCPServer.h"
#include "OrvoMediaMCP/MCPTools.h"
#include "Platform/Process/CommandLine.h"

#include <chrono>
#include <csignal>

int main(int argc, char** argv)
{
    if (const auto status = CommandLine::answerWithoutArguments(
            {.name = "OrvoMediaMCP",
             .about = "The Orvo catalog's MCP server: JSON-RPC 2.0 over standard input and output, started by\n"
                      "an MCP client. It reads the drive catalog and acts on files under the volumes root\n"
                      "($ORVO_VOLUMES_ROOT, else /run/media/<user> or /media/<user>) and the folders of\n"
                      "$ORVO_MCP_EXTRA_ROOTS (separated by ':'). Diagnostics go to standard error."},
            argc, argv)) {
        return *status;
    }
    // A client that stops reading must not kill the server mid-operation: its writes
    // fail with EPIPE instead, and the server ends in order.
    std::signal(SIGPIPE, SIG_IGN);
    MCPServer server;
    // A session left open holds nothing of the catalog file: a backup put in its place
    // meanwhile is opened whole at the next call, not read through the log of the file
    // it replaced, and the drive agent is not kept from opening it either.
    server.whenQuiet(std::chrono::seconds(2), MCPTools::letGoOfCatalog);
    server.run();
    // Its log written into it and removed, unless another program still has it open.
    MCPTools::letGoOfCatalog();
    return 0;
}
