// The table of tools the MCP server offers, in "tools/list" order, and the helpers their
// handlers share.
#pragma once

#include "Platform/Files/RootSet.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CatalogDatabase;

namespace MCPTools {

using Json = nlohmann::json;

struct Definition {
    std::string name;
    std::string description;
    Json inputSchema;
    // Takes the call's arguments object. A text result is sent as it is, anything else
    // as pretty-printed JSON. Throws MCPError (or any other error) to fail the call.
    std::function<Json(const Json& arguments)> handler;
};

// The twelve tools, built afresh on each call.
std::vector<Definition> all();

// The property of a list-of-texts argument.
Json strList(const std::string& description);
// The named argument as a trimmed text; nothing when absent, not a text or blank.
std::optional<std::string> optString(const Json& arguments, const std::string& name);
// The named argument as a trimmed text, "" when absent or not a text.
std::string text(const Json& arguments, const std::string& name);
// The named argument as a trimmed text; throws MCPError badArgs naming it when it is
// absent, not a text or blank.
std::string requiredText(const Json& arguments, const std::string& name);
// The named argument when it is a whole number, else the default; then clamped. A whole
// number beyond the 64-bit range clamps to the bound on its side.
int64_t integer(const Json& arguments, const std::string& name, int64_t fallback, int64_t minimum, int64_t maximum);
// Only the JSON boolean false executes; anything else is a dry run.
bool isDryRun(const Json& arguments);

// Runs a tool's reads of the process's catalog, which is opened again when its file
// changed or after letGoOfCatalog(), and gives back their answer. Throws MCPError
// unavailable, naming the file and the reason, when the catalog cannot be read, found
// before the reads or by them, so that no tool answers an empty catalog for one it
// could not read.
Json readingCatalog(const std::function<Json(CatalogDatabase&)>& reads);
// Lets go of the catalog when a tool opened it (CatalogDatabase::letGo()): a session
// that waits for its client holds no file that another program may replace.
void letGoOfCatalog();

// The catalog drive holding the path, longest mount path first: its id and the path
// relative to its mount ("" for the mount itself).
std::optional<std::pair<std::string, std::string>> driveIdentity(const std::string& path);
// The mount path the catalog records for the drive.
std::optional<std::string> rowMount(const std::string& driveId);

// Handlers of the tools that change nothing.
Json volumes(const Json& arguments);
Json browse(const Json& arguments);
Json catalogSearch(const Json& arguments);
Json catalogDrives(const Json& arguments);
Json duplicates(const Json& arguments);
Json transferState(const Json& arguments);
Json movesAudit(const Json& arguments);

// Handlers of the tools that change the file system.
Json fsRename(const Json& arguments);
Json fsMkdir(const Json& arguments);
Json fsMove(const Json& arguments);
Json fsTrash(const Json& arguments);
Json fsUndo(const Json& arguments);

// Moves the items (each an entry of its open folder, a link as the link) to the Trash in
// order and waits for the outcome. Throws MCPError failed when the Trash reports an
// error or any item is still present afterwards.
void recycle(const std::vector<const RootSet::Item*>& items);

} // namespace MCPTools
