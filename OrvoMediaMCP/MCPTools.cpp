#include "OrvoMediaMCP/MCPTools.h"

#include "Platform/JsonRead.h"
#include "Platform/Text.h"

#include <algorithm>

namespace MCPTools {
namespace {

Json property(const char* type, const char* description) { return {{"type", type}, {"description", description}}; }

Json schema(Json properties = Json::object()) { return {{"type", "object"}, {"properties", std::move(properties)}}; }

const char* const dryRunDescription = "Preview only (default true). Pass false to execute.";

} // namespace

Json strList(const std::string& description)
{
    return {{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

std::string text(const Json& arguments, const std::string& name)
{
    const auto it = arguments.find(name);
    return it != arguments.end() && it->is_string() ? Text::trim(it->get_ref<const std::string&>()) : std::string();
}

std::optional<std::string> optString(const Json& arguments, const std::string& name)
{
    std::string value = text(arguments, name);
    return value.empty() ? std::nullopt : std::optional(std::move(value));
}

int64_t integer(const Json& arguments, const std::string& name, int64_t fallback, int64_t minimum, int64_t maximum)
{
    const auto it = arguments.find(name);
    const int64_t value = it == arguments.end() ? fallback : JsonRead::wholeNumber(*it).value_or(fallback);
    return std::clamp(value, minimum, maximum);
}

bool isDryRun(const Json& arguments)
{
    const auto it = arguments.find("dryRun");
    return !(it != arguments.end() && it->is_boolean() && !it->get<bool>());
}

std::vector<Definition> all()
{
    return {
        {"volumes", "List mounted media volumes (/Volumes): name, path, capacity. Start here to discover drives.",
         schema(), volumes},
        {"browse",
         "Paged directory listing: name, path, isDir, size, mtime. Use for exploring folder structure before "
         "reorganizing.",
         schema({{"dir", property("string", "Absolute directory path under /Volumes.")},
                 {"limit", property("integer", "Max entries (1-500, default 200).")},
                 {"offset", property("integer", "Skip first N entries (default 0).")}}),
         browse},
        {"moves_audit",
         "Newest-first audit of file moves (Orvo + MCP): what went where, when, and whether it succeeded. Basis for "
         "undo.",
         schema({{"limit", property("integer", "Max records (default 50, max 200).")}}), movesAudit},
    };
}

} // namespace MCPTools
