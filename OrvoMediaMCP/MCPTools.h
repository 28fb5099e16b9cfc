// The table of tools the MCP server offers, in "tools/list" order.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace MCPTools {

struct Definition {
    std::string name;
    std::string description;
    nlohmann::json inputSchema;
    // Takes the call's arguments object. A text result is sent as it is, anything else
    // as pretty-printed JSON. Throws MCPError (or any other error) to fail the call.
    std::function<nlohmann::json(const nlohmann::json& arguments)> handler;
};

const std::vector<Definition>& all();

} // namespace MCPTools
