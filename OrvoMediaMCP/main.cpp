// OrvoMediaMCP: the catalog's MCP server on standard input and output.
#include "OrvoMediaMCP/MCPServer.h"

#include <csignal>

int main()
{
    // A client that stops reading must not kill the server mid-operation: its writes
    // fail with EPIPE instead, and the server ends in order.
    std::signal(SIGPIPE, SIG_IGN);
    MCPServer server;
    server.run();
    return 0;
}
