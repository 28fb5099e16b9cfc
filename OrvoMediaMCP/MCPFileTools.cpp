// Handlers of the MCP tools that change the file system. Each one works on resolved
// paths only, plans by default, consults the backup guard before it touches anything,
// never overwrites, and journals what it did.
#include "OrvoMediaMCP/MCPAudit.h"
#include "OrvoMediaMCP/MCPError.h"
#include "OrvoMediaMCP/MCPSafety.h"
#include "OrvoMediaMCP/MCPTools.h"
#include "Platform/FileTree.h"
#include "Platform/Files.h"
#include "Platform/Paths.h"
#include "Platform/Trash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace MCPTools {
namespace {

const std::string arrow = " → ";

Json dryRunResult(const std::vector<std::string>& planned, const std::vector<std::string>& reportPaths)
{
    const auto report = MCPSafety::transferReport(reportPaths);
    return {{"dryRun", true}, {"planned", planned}, {"transferActive", report.active}, {"wouldBlock", report.wouldBlock}};
}

// A failure of the file system, passed to the client (code -32603) with the operation
// and the paths it was tried on.
[[noreturn]] void throwSystemError(const std::string& operation, int error)
{
    throw std::runtime_error("Cannot " + operation + ": " + std::strerror(error));
}

// The roots themselves are never renamed, moved or trashed: that would take a whole
// volume (or the extra root) out of the sandbox.
void refuseRoot(const std::string& path)
{
    if (MCPSafety::isAllowedRoot(path)) {
        throw MCPError::refused("Refused: " + path + " is an allowed root itself — it cannot be renamed, moved or trashed.");
    }
}

// A list argument that must be a non-empty array of texts (not trimmed).
std::vector<std::string> stringList(const Json& arguments, const char* name, const std::string& invalidMessage)
{
    const auto it = arguments.find(name);
    if (it == arguments.end() || !it->is_array() || it->empty()
        || !std::all_of(it->begin(), it->end(), [](const Json& element) { return element.is_string(); })) {
        throw MCPError::badArgs(invalidMessage);
    }
    return it->get<std::vector<std::string>>();
}

std::vector<std::string> resolvedAll(const std::vector<std::string>& paths)
{
    std::vector<std::string> resolved;
    for (const auto& path : paths) {
        resolved.push_back(MCPSafety::resolveAllowed(path));
    }
    return resolved;
}

std::optional<dev_t> fileSystemOf(const std::string& path, bool followLink)
{
    struct stat status;
    const int result = followLink ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
    return result == 0 ? std::optional(status.st_dev) : std::nullopt;
}

// Copies the item to the target on another file system, checks the copy by its file
// count and bytes, and only then sends the source to the Trash.
void copyVerifyAndTrash(const std::string& source, const std::string& target)
{
    std::error_code error;
    const auto from = FileTree::Folder::open(Paths::parent(source), error);
    if (error) {
        throwSystemError("open the folder " + Paths::parent(source), error.value());
    }
    const auto to = FileTree::Folder::open(Paths::parent(target), error);
    if (error) {
        throwSystemError("open the folder " + Paths::parent(target), error.value());
    }
    if ((error = from.copyTo(Paths::lastComponent(source), to, Paths::lastComponent(target)))) {
        throwSystemError("copy " + source + " to " + target, error.value());
    }
    const auto sourceTotals = from.totals(Paths::lastComponent(source));
    const auto targetTotals = to.totals(Paths::lastComponent(target));
    if (!sourceTotals || sourceTotals != targetTotals) {
        to.remove(Paths::lastComponent(target));
        throw MCPError::failed("Size mismatch after copy " + source + arrow + target + "; source left in place.");
    }
    recycle({source});
}

// Moves one item to a free target: a rename on one file system, else copy, verify and
// trash the source.
void moveItem(const std::string& source, const std::string& target)
{
    const auto sourceSystem = fileSystemOf(source, false);
    const auto targetSystem = fileSystemOf(Paths::parent(target), true);
    if (sourceSystem && targetSystem && *sourceSystem == *targetSystem) {
        if (Files::moveNoReplace(source, target)) {
            return;
        }
        if (errno != EXDEV) {
            throwSystemError("rename " + source + " to " + target, errno);
        }
    }
    copyVerifyAndTrash(source, target);
}

} // namespace

void recycle(const std::vector<std::string>& paths)
{
    if (const auto error = Trash::moveToTrash(paths)) {
        throw MCPError::failed("Trash failed: " + *error);
    }
    std::string stillPresent;
    for (const auto& path : paths) {
        if (Files::itemExists(path)) {
            stillPresent += (stillPresent.empty() ? "" : ", ") + path;
        }
    }
    if (!stillPresent.empty()) {
        throw MCPError::failed("Trash incomplete, still present: " + stillPresent);
    }
}

Json fsRename(const Json& arguments)
{
    const std::string source = MCPSafety::resolveAllowed(requiredText(arguments, "path"));
    const std::string newName = text(arguments, "newName");
    if (newName.empty() || newName.find('/') != std::string::npos || newName == "." || newName == ".."
        || newName.find('\0') != std::string::npos) {
        throw MCPError::badArgs("Invalid name: " + newName);
    }
    if (!Files::itemExists(source)) {
        throw MCPError::badArgs("Does not exist: " + source);
    }
    refuseRoot(source);
    const std::string newPath = Paths::join(Paths::parent(source), newName);
    if (Files::itemExists(newPath)) {
        throw MCPError::refused("Refused: " + newPath + " already exists — nothing is ever overwritten.");
    }
    MCPSafety::resolveAllowed(newPath);
    if (isDryRun(arguments)) {
        return dryRunResult({source + arrow + newPath}, {source});
    }
    MCPSafety::guardMutation({source}, false);
    if (!Files::moveNoReplace(source, newPath)) {
        throwSystemError("rename " + source + " to " + newPath, errno);
    }
    MCPAudit::appendMany({{source, newPath, std::nullopt}}, "orvo-mcp:rename");
    return {{"from", source}, {"to", newPath}};
}

Json fsMkdir(const Json& arguments)
{
    const std::string folder = MCPSafety::resolveAllowed(requiredText(arguments, "dir"));
    if (isDryRun(arguments)) {
        return dryRunResult({"mkdir -p " + folder}, {folder});
    }
    MCPSafety::guardMutation({folder}, false);
    const bool existed = Files::itemExists(folder);
    if (!Files::createDirectories(folder)) {
        throwSystemError("create the folder " + folder, errno);
    }
    return {{"path", folder}, {"created", !existed}};
}

Json fsMove(const Json& arguments)
{
    const auto given = stringList(arguments, "sources", "sources must be a non-empty array.");
    if (given.size() > 500) {
        throw MCPError::badArgs("Max 500 paths per call — split the job.");
    }
    const std::string destination = MCPSafety::resolveAllowed(requiredText(arguments, "destDir"));
    struct stat status;
    if (stat(destination.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw MCPError::badArgs("Destination is not a directory: " + destination);
    }
    const auto sources = resolvedAll(given);
    std::vector<std::string> targets;
    for (const auto& source : sources) {
        refuseRoot(source);
        targets.push_back(MCPSafety::resolveAllowed(Paths::join(destination, Paths::lastComponent(source))));
    }

    std::vector<std::string> guarded{destination};
    guarded.insert(guarded.end(), sources.begin(), sources.end());
    if (isDryRun(arguments)) {
        std::vector<std::string> planned;
        for (size_t i = 0; i < sources.size(); ++i) {
            planned.push_back(sources[i] + arrow + targets[i]);
        }
        return dryRunResult(planned, guarded);
    }
    MCPSafety::guardMutation(guarded, false);

    Json moved = Json::array();
    Json skipped = Json::array();
    std::vector<MCPAudit::Move> journal;
    for (size_t i = 0; i < sources.size(); ++i) {
        const std::string& source = sources[i];
        const std::string& target = targets[i];
        if (!Files::itemExists(source)) {
            skipped.push_back({{"from", source}, {"reason", "source vanished"}});
            continue;
        }
        if (Files::itemExists(target)) {
            skipped.push_back({{"from", source}, {"reason", "collision at " + target + " — left in place"}});
            continue;
        }
        try {
            moveItem(source, target);
        } catch (const std::exception& error) {
            // The items moved before this one stay moved: record them, so they can be
            // found and undone, before the call fails.
            MCPAudit::appendMany(journal, "orvo-mcp:move");
            if (dynamic_cast<const MCPError*>(&error)) {
                throw;
            }
            throw MCPError::failed("Move failed for " + source + ": " + error.what());
        }
        moved.push_back({{"from", source}, {"to", target}});
        journal.push_back({source, target, std::nullopt});
    }
    MCPAudit::appendMany(journal, "orvo-mcp:move");
    return {{"moved", std::move(moved)}, {"skipped", std::move(skipped)}};
}

Json fsTrash(const Json& arguments)
{
    const auto paths = resolvedAll(stringList(arguments, "paths", "paths must be a non-empty array."));
    for (const auto& path : paths) {
        if (!Files::itemExists(path)) {
            throw MCPError::badArgs("Does not exist: " + path);
        }
        refuseRoot(path);
    }
    if (isDryRun(arguments)) {
        std::vector<std::string> planned;
        for (const auto& path : paths) {
            planned.push_back("trash " + path);
        }
        return dryRunResult(planned, paths);
    }
    MCPSafety::guardMutation(paths, false);
    // Journals the items that are in the Trash now, also when the Trash stopped partway.
    const auto journalTrashed = [&paths] {
        std::vector<MCPAudit::Move> journal;
        for (const auto& path : paths) {
            if (!Files::itemExists(path)) {
                journal.push_back({path, "~/.Trash", std::nullopt});
            }
        }
        MCPAudit::appendMany(journal, "orvo-mcp:trash");
    };
    try {
        recycle(paths);
    } catch (const MCPError&) {
        journalTrashed();
        throw;
    }
    journalTrashed();
    return {{"trashed", paths}};
}

Json fsUndo(const Json& arguments)
{
    const std::string id = requiredText(arguments, "moveId");
    const auto record = MCPAudit::find(id);
    const auto member = [&](const char* key) -> const Json& {
        static const Json null;
        return record && record->contains(key) ? (*record)[key] : null;
    };
    if (!record || member("status") != "ok" || !member("destination").is_string() || !member("source").is_string()) {
        throw MCPError::badArgs("No successful audited move with id " + id + ".");
    }
    // A trash record names the Trash folder, not the item in it: undoing it would move
    // the whole Trash. Trashed items come back through the Trash itself.
    if (member("destination") == "~/.Trash"
        || (member("context").is_string() && member("context").get<std::string>().starts_with("orvo-mcp:trash"))) {
        throw MCPError::refused("Cannot undo a trash: put the item back from the Trash instead.");
    }
    const std::string current = MCPSafety::resolveAllowed(member("destination").get<std::string>());
    const std::string former = MCPSafety::resolveAllowed(member("source").get<std::string>());
    if (!Files::itemExists(current)) {
        throw MCPError::failed("Cannot undo: " + current + " is gone.");
    }
    if (Files::itemExists(former)) {
        throw MCPError::refused("Cannot undo: " + former + " is occupied.");
    }
    refuseRoot(current);
    if (isDryRun(arguments)) {
        return dryRunResult({current + arrow + former}, {current, Paths::parent(former)});
    }
    MCPSafety::guardMutation({current}, false);
    moveItem(current, former);
    MCPAudit::appendMany({{current, former, std::nullopt}}, "orvo-mcp:undo:" + id);
    return {{"from", current}, {"to", former}};
}

} // namespace MCPTools
