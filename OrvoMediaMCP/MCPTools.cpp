#include "OrvoMediaMCP/MCPTools.h"

#include "OrvoMediaMCP/MCPError.h"
#include "OrvoMediaMCP/MCPSafety.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/Text.h"

#include <algorithm>
#include <cmath>

namespace MCPTools {
namespace {

Json property(const char* type, const std::string& description)
{
    return {{"type", type}, {"description", description}};
}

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

std::string requiredText(const Json& arguments, const std::string& name)
{
    std::string value = text(arguments, name);
    if (value.empty()) {
        throw MCPError::badArgs("Missing argument: " + name + ".");
    }
    return value;
}

int64_t integer(const Json& arguments, const std::string& name, int64_t fallback, int64_t minimum, int64_t maximum)
{
    const auto it = arguments.find(name);
    if (it == arguments.end()) {
        return std::clamp(fallback, minimum, maximum);
    }
    if (const auto whole = JsonRead::wholeNumber(*it)) {
        return std::clamp(*whole, minimum, maximum);
    }
    // A whole number beyond the 64-bit range is still clearly past one end of the bounds.
    if (it->is_number_unsigned()) {
        return maximum;
    }
    if (it->is_number_float()) {
        const double number = it->get<double>();
        if (std::isfinite(number) && std::trunc(number) == number) {
            return number > 0 ? maximum : minimum;
        }
    }
    return std::clamp(fallback, minimum, maximum);
}

bool isDryRun(const Json& arguments)
{
    const auto it = arguments.find("dryRun");
    return !(it != arguments.end() && it->is_boolean() && !it->get<bool>());
}

std::vector<Definition> all()
{
    const Json dryRun = property("boolean", dryRunDescription);
    // The texts name the volumes root in use and every extra root, so a model sends
    // paths the sandbox accepts: "/a", "/a or /b", "/a, /b or /c".
    const std::string volumesRoot = Paths::volumesRoot();
    std::string roots = volumesRoot;
    const auto extra = MCPSafety::extraRoots();
    for (size_t i = 0; i < extra.size(); ++i) {
        roots += (i + 1 == extra.size() ? " or " : ", ") + extra[i];
    }
    const auto under = [&roots](const std::string& what) { return property("string", what + " under " + roots + "."); };
    return {
        {"volumes",
         "List mounted media volumes (" + volumesRoot + "): name, path, capacity. Start here to discover drives.",
         schema(), volumes},
        {"browse",
         "Paged directory listing: name, path, isDir, size, mtime. Use for exploring folder structure before "
         "reorganizing.",
         schema({{"dir", under("Absolute directory path")},
                 {"limit", property("integer", "Max entries (1-500, default 200).")},
                 {"offset", property("integer", "Skip first N entries (default 0).")}}),
         browse},
        {"catalog_search",
         "Search Orvo's media catalog by filename/path (substring, across online + offline drives). Finds where "
         "footage lives without walking disks.",
         schema({{"query", property("string", "At least 2 characters.")},
                 {"driveId", property("string", "Restrict to one catalog drive id (see catalog_drives).")},
                 {"limit", property("integer", "Max hits (default 100, max 200).")}}),
         catalogSearch},
        {"catalog_drives", "All drives Orvo knows (online + offline catalog): id, name, mount path, connected.",
         schema(), catalogDrives},
        {"duplicates",
         "Check whether a file already exists elsewhere (same name + size + mtime, live-confirmed on disk). Use "
         "before copying media onto a drive.",
         schema({{"path", under("Absolute file path")}}), duplicates},
        {"transfer_state",
         "Whether Orvo is running a backup right now (and which mounts it owns). Mutating tools refuse guarded "
         "mounts automatically — check this before big jobs.",
         schema(), transferState},
        {"moves_audit",
         "Newest-first audit of file moves (Orvo + MCP): what went where, when, and whether it succeeded. Basis for "
         "undo.",
         schema({{"limit", property("integer", "Max records (default 50, max 200).")}}), movesAudit},
        {"fs_rename", "Rename a file or folder in place. Never overwrites. dryRun (default true) previews first.",
         schema({{"path", under("Absolute path")},
                 {"newName", property("string", "New name only, no slashes.")},
                 {"dryRun", dryRun}}),
         fsRename},
        {"fs_mkdir", "Create a directory (parents included).",
         schema({{"dir", under("Absolute directory path")}, {"dryRun", dryRun}}),
         fsMkdir},
        {"fs_move",
         "Move up to 500 files/folders into a directory. Never overwrites — collisions are reported skipped. "
         "Same-volume is an instant rename; cross-volume copies, verifies size, then trashes the source. dryRun "
         "(default true) previews first.",
         schema({{"sources", strList("Absolute source paths under " + roots + " (max 500).")},
                 {"destDir", under("Absolute destination directory")},
                 {"dryRun", dryRun}}),
         fsMove},
        {"fs_trash",
         "Move files/folders to the Trash (recoverable, keeps Put Back). This is the only delete this server "
         "offers.",
         schema({{"paths", strList("Absolute paths under " + roots + ".")}, {"dryRun", dryRun}}), fsTrash},
        {"fs_undo", "Reverse one audited move by record id (see moves_audit): moves it back if the way is clear.",
         schema({{"moveId", property("string", "Audit record id.")}, {"dryRun", dryRun}}), fsUndo},
    };
}

} // namespace MCPTools
