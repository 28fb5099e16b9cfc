// OrvoMediaMCP: the catalog's MCP server on standard input and output.
#include "OrvoMediaMCP/MCPServer.h"

int main()
{
    MCPServer server;
    server.run();
    return 0;
}
