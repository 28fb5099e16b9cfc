// OrvoMediaMCP: the catalog's MCP server on standard input and output.
#include "Catalog/CatalogDatabase.h"

#include <iostream>
#include <string>

int main()
{
    CatalogDatabase::shared();
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
