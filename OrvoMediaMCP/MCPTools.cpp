#include "OrvoMediaMCP/MCPTools.h"

namespace MCPTools {

const std::vector<Definition>& all()
{
    static const std::vector<Definition> tools;
    return tools;
}

} // namespace MCPTools
