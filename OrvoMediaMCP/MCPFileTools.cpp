// Handlers of the MCP tools that change the file system. Each one finds its items once,
// below the allowed roots, and then acts only through the folders it opened there (a
// rename, move or trash acts on a link itself, never on its target); it plans by
// default, consults the backup guard before it touches anything, never overwrites, and
// journals what it did.
#include "OrvoMediaMCP/MCPAudit.h"
#include "OrvoMediaMCP/MCPError.h"
#include "OrvoMediaMCP/MCPSafety.h"
#include "OrvoMediaMCP/MCPTools.h"
#include "Platform/Files/FileTree.h"
#include "Platform/Files/Paths.h"
#include "Platform/Files/Trash.h"

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace MCPTools {
namespace {

using LastLink = RootSet::LastLink;

const std::string arrow = " → ";

Json dryRunResult(const std::vector<std::string>& planned, const std::vector<std::string>& reportPaths)
{
    const auto report = MCPSafety::transferReport(reportPaths);
    return {{"dryRun", true}, {"planned", planned}, {"transferActive", report.active}, {"wouldBlock", report.wouldBlock}};
}

// A failure of the file system, passed to the client as it is (code -32603), naming the
// operation and its paths.
[[noreturn]] void throwSystemError(const std::string& operation, const std::string& what, std::error_code error)
{
    throw std::runtime_error("Cannot " + operation + " " + what + ": " + error.message());
}

// The roots themselves are never renamed, moved or trashed: that would take a whole
// volume (or the extra root) out of the sandbox. Nor is a mount point below them (a
// drive in the volumes root, a card mounted in a folder): the kernel renames no mount
// point, so a move would copy the whole drive and then fail to trash it. Nor a folder
// that holds one.
void refuseWholeVolume(const MCPSafety::Sandbox& sandbox, const RootSet::Item& item)
{
    if (item.isRoot) {
        throw MCPError::refused("Refused: " + item.path()
                                + " is an allowed root itself — it cannot be renamed, moved or trashed.");
    }
    std::error_code error;
    const bool mountPoint = item.hasParent() && item.folder.isMountPoint(item.name(), error);
    if (error) {
        throw MCPError::failed("Cannot tell whether " + item.path() + " is a mount point (" + error.message()
                               + "); nothing was done.");
    }
    if (mountPoint) {
        throw MCPError::refused("Refused: " + item.path()
                                + " is a mount point — a mounted drive cannot be renamed, moved or trashed.");
    }
    // A folder carries the drives mounted in it along: to the Trash, whose emptying would
    // then delete their files, or into a copy of them across drives.
    if (const auto inside = sandbox.mountPointBelow(item.path())) {
        throw MCPError::refused("Refused: " + item.path() + " holds the mount point " + *inside
                                + " — a mounted drive cannot be renamed, moved or trashed.");
    }
}

// The name as a message can show it: control characters (which would cut the message
// short or break its line) written as \u escapes.
std::string shown(const std::string& name)
{
    static const char* const hexDigits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // C1 controls are U+0080 to U+009F: 0xC2 followed by 0x80 to 0x9F.
        const bool c1 = byte == 0xC2 && i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xE0) == 0x80;
        if (byte >= 0x20 && byte != 0x7F && !c1) {
            text += name[i];
            continue;
        }
        const unsigned code = c1 ? static_cast<unsigned char>(name[++i]) : byte;
        text += "\\u00";
        text += hexDigits[code >> 4];
        text += hexDigits[code & 0x0F];
    }
    return text;
}

bool exists(const RootSet::Item& item)
{
    struct stat status;
    return item.hasParent() && item.folder.statusOf(item.name(), status);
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

std::string listed(const std::vector<MCPAudit::Move>& moves)
{
    std::string text;
    for (const auto& move : moves) {
        text += (text.empty() ? "" : ", ") + move.source + arrow + move.destination;
    }
    return text;
}

// Records completed moves. They are done either way; a journal that cannot be written
// fails the call, naming them, since fs_undo cannot reverse them then.
void journal(const std::vector<MCPAudit::Move>& moves, const std::string& context)
{
    if (!MCPAudit::appendMany(moves, context)) {
        throw MCPError::failed("Done, but the move journal could not be written, so fs_undo cannot reverse it: "
                               + listed(moves) + ".");
    }
}

// The error that ends a move partway. The items moved before it stay moved: they are
// journaled, so fs_undo can reverse them, and named, so the caller knows.
MCPError afterMoves(MCPError::Kind kind, std::string message, const std::vector<MCPAudit::Move>& done)
{
    if (!done.empty()) {
        const bool recorded = MCPAudit::appendMany(done, "orvo-mcp:move");
        message += " Already moved: " + listed(done)
            + (recorded ? "." : " (the move journal could not be written, so fs_undo cannot reverse them).");
    }
    switch (kind) {
    case MCPError::Kind::refused: return MCPError::refused(message);
    case MCPError::Kind::badArgs: return MCPError::badArgs(message);
    case MCPError::Kind::unavailable: return MCPError::unavailable(message);
    case MCPError::Kind::failed: break;
    }
    return MCPError::failed(message);
}

// Copies the item into the folder on another file system, checks the copy by its file
// count and bytes, and only then sends the source to the Trash. When only that last step
// fails, returns the message that says so: the copy is complete and the source is still
// in place.
std::optional<std::string> copyVerifyAndTrash(const RootSet::Item& source, const FileTree::Folder& to,
                                              const std::string& newName, const std::string& target)
{
    if (const auto error = source.folder.copyTo(source.name(), to, newName)) {
        throwSystemError("copy", source.path() + arrow + target, error);
    }
    const auto sourceTotals = source.folder.totals(source.name());
    const auto targetTotals = to.totals(newName);
    if (!sourceTotals || sourceTotals != targetTotals) {
        to.remove(newName);
        throw MCPError::failed("Size mismatch after copy " + source.path() + arrow + target + "; source left in place.");
    }
    try {
        recycle({&source});
    } catch (const MCPError& error) {
        return "The copy " + source.path() + arrow + target + " is complete at " + target
            + ", but the source could not be moved to the Trash and is still in place: " + error.what();
    }
    return std::nullopt;
}

// Moves one item to a free target in the open folder: a rename on one file system, else
// copy, verify and trash the source (see copyVerifyAndTrash for the result).
std::optional<std::string> moveItem(const RootSet::Item& source, const FileTree::Folder& to,
                                    const std::string& newName, const std::string& target)
{
    struct stat item;
    struct stat folder;
    if (source.folder.statusOf(source.name(), item) && to.status(folder) && item.st_dev == folder.st_dev) {
        const auto error = source.folder.moveTo(source.name(), to, newName);
        if (!error) {
            return std::nullopt;
        }
        if (error != std::errc::cross_device_link) {
            throwSystemError("rename", source.path() + arrow + target, error);
        }
    }
    return copyVerifyAndTrash(source, to, newName, target);
}

} // namespace

void recycle(const std::vector<const RootSet::Item*>& items)
{
    for (const auto* item : items) {
        if (const auto error = Trash::moveToTrash(item->folder, item->name(), item->path())) {
            throw MCPError::failed("Trash failed: " + *error);
        }
    }
    std::string stillPresent;
    for (const auto* item : items) {
        if (exists(*item)) {
            stillPresent += (stillPresent.empty() ? "" : ", ") + item->path();
        }
    }
    if (!stillPresent.empty()) {
        throw MCPError::failed("Trash incomplete, still present: " + stillPresent);
    }
}

Json fsRename(const Json& arguments)
{
    const MCPSafety::Sandbox sandbox;
    const auto source = sandbox.locate(requiredText(arguments, "path"), LastLink::keep);
    const std::string sourcePath = source.path();
    const std::string newName = text(arguments, "newName");
    if (newName.empty() || newName.find('/') != std::string::npos || newName == "." || newName == ".."
        || newName.find('\0') != std::string::npos) {
        throw MCPError::badArgs("Invalid name: " + shown(newName));
    }
    refuseWholeVolume(sandbox, source);
    sandbox.requireDrive(source);
    if (!exists(source)) {
        throw MCPError::badArgs("Does not exist: " + sourcePath);
    }
    const std::string newPath = Paths::join(source.folderPath, newName);
    // On a file system that ignores case the new name of a case-only rename finds the
    // item itself, which is no collision.
    struct stat status;
    if (source.folder.statusOf(newName, status) && !source.folder.isSameEntry(source.name(), newName)) {
        throw MCPError::refused("Refused: " + newPath + " already exists — nothing is ever overwritten.");
    }
    if (isDryRun(arguments)) {
        return dryRunResult({sourcePath + arrow + newPath}, {sourcePath});
    }
    MCPSafety::guardMutation({sourcePath}, false);
    if (const auto error = source.folder.moveTo(source.name(), source.folder, newName)) {
        throwSystemError("rename", sourcePath + arrow + newPath, error);
    }
    journal({{sourcePath, newPath, std::nullopt}}, "orvo-mcp:rename");
    return {{"from", sourcePath}, {"to", newPath}};
}

Json fsMkdir(const Json& arguments)
{
    const MCPSafety::Sandbox sandbox;
    const auto folder = sandbox.locate(requiredText(arguments, "dir"), LastLink::follow);
    sandbox.requireDrive(folder);
    const std::string path = folder.path();
    if (isDryRun(arguments)) {
        return dryRunResult({"mkdir -p " + path}, {path});
    }
    MCPSafety::guardMutation({path}, false);
    // Each missing folder is made in the one made before it, never through a link.
    const FileTree::Folder* at = &folder.folder;
    FileTree::Folder made;
    std::string reached = folder.folderPath;
    for (const auto& name : folder.rest) {
        reached = Paths::join(reached, name);
        if (const auto error = at->createFolder(name); error && error != std::errc::file_exists) {
            throwSystemError("create the folder", reached, error);
        }
        std::error_code error;
        FileTree::Folder next = at->openChild(name, error);
        if (error) {
            throwSystemError("create the folder", reached, error == std::errc::too_many_symbolic_link_levels
                                                   ? std::make_error_code(std::errc::not_a_directory)
                                                   : error);
        }
        made = std::move(next);
        at = &made;
    }
    return {{"path", path}, {"created", !folder.rest.empty()}};
}

Json fsMove(const Json& arguments)
{
    const auto given = stringList(arguments, "sources", "sources must be a non-empty array.");
    if (given.size() > 500) {
        throw MCPError::badArgs("Max 500 paths per call — split the job.");
    }
    const MCPSafety::Sandbox sandbox;
    const auto destination = sandbox.locate(requiredText(arguments, "destDir"), LastLink::follow);
    const std::string destinationPath = destination.path();
    if (!destination.rest.empty()) {
        throw MCPError::badArgs("Destination is not a directory: " + destinationPath);
    }
    std::vector<RootSet::Item> sources;
    std::vector<std::string> sourcePaths;
    std::vector<std::string> targets;
    for (const auto& path : given) {
        auto source = sandbox.locate(path, LastLink::keep);
        refuseWholeVolume(sandbox, source);
        sandbox.requireDrive(source);
        if (source.hasParent() && source.folder.holds(source.name(), destination.folder)) {
            throw MCPError::refused("Refused: " + destinationPath + " is inside " + source.path()
                                    + " — a folder cannot be moved into itself.");
        }
        sourcePaths.push_back(source.path());
        targets.push_back(Paths::join(destinationPath, source.name()));
        sandbox.requireDrive(targets.back(), destination.folder);
        sources.push_back(std::move(source));
    }

    std::vector<std::string> guarded{destinationPath};
    guarded.insert(guarded.end(), sourcePaths.begin(), sourcePaths.end());
    if (isDryRun(arguments)) {
        std::vector<std::string> planned;
        for (size_t i = 0; i < sources.size(); ++i) {
            planned.push_back(sourcePaths[i] + arrow + targets[i]);
        }
        return dryRunResult(planned, guarded);
    }
    MCPSafety::guardMutation(guarded, false);

    Json moved = Json::array();
    Json skipped = Json::array();
    std::vector<MCPAudit::Move> done;
    for (size_t i = 0; i < sources.size(); ++i) {
        const auto& source = sources[i];
        const std::string& target = targets[i];
        struct stat status;
        if (!exists(source)) {
            skipped.push_back({{"from", sourcePaths[i]}, {"reason", "source vanished"}});
            continue;
        }
        if (destination.folder.statusOf(source.name(), status)) {
            skipped.push_back({{"from", sourcePaths[i]}, {"reason", "collision at " + target + " — left in place"}});
            continue;
        }
        std::optional<std::string> trashFailure;
        try {
            trashFailure = moveItem(source, destination.folder, source.name(), target);
        } catch (const MCPError& error) {
            throw afterMoves(error.kind, error.what(), done);
        } catch (const std::exception& error) {
            throw afterMoves(MCPError::Kind::failed, "Move failed for " + sourcePaths[i] + ": " + error.what(), done);
        }
        if (trashFailure) {
            // A copy beside a source still in place is no move: journaled, it would be
            // one that fs_undo cannot reverse, since the source's place is taken.
            throw afterMoves(MCPError::Kind::failed, *trashFailure, done);
        }
        moved.push_back({{"from", sourcePaths[i]}, {"to", target}});
        done.push_back({sourcePaths[i], target, std::nullopt});
    }
    journal(done, "orvo-mcp:move");
    return {{"moved", std::move(moved)}, {"skipped", std::move(skipped)}};
}

Json fsTrash(const Json& arguments)
{
    const auto given = stringList(arguments, "paths", "paths must be a non-empty array.");
    const MCPSafety::Sandbox sandbox;
    std::vector<RootSet::Item> items;
    for (const auto& path : given) {
        items.push_back(sandbox.locate(path, LastLink::keep));
    }
    for (const auto& item : items) {
        refuseWholeVolume(sandbox, item);
        sandbox.requireDrive(item);
        if (!exists(item)) {
            throw MCPError::badArgs("Does not exist: " + item.path());
        }
    }
    // A repeated path, or one inside another listed path, goes with the first or outer
    // one: trashing it again would fail on an item already gone.
    std::vector<const RootSet::Item*> kept;
    std::vector<std::string> paths;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string path = items[i].path();
        const bool covered = std::any_of(items.begin(), items.end(), [&](const RootSet::Item& other) {
            const std::string otherPath = other.path();
            return otherPath == path ? &other < &items[i] : Paths::isAtOrBelow(path, otherPath);
        });
        if (!covered) {
            kept.push_back(&items[i]);
            paths.push_back(path);
        }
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
    const auto trashed = [&] {
        std::vector<MCPAudit::Move> moves;
        for (size_t i = 0; i < kept.size(); ++i) {
            if (!exists(*kept[i])) {
                moves.push_back({paths[i], "~/.Trash", std::nullopt});
            }
        }
        return moves;
    };
    try {
        recycle(kept);
    } catch (const MCPError& error) {
        const auto moves = trashed();
        const bool recorded = MCPAudit::appendMany(moves, "orvo-mcp:trash");
        throw MCPError::failed(error.what()
                               + (moves.empty() ? std::string()
                                                : " Already in the Trash: " + listed(moves)
                                                    + (recorded ? "." : " (the move journal could not be written).")));
    }
    journal(trashed(), "orvo-mcp:trash");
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
    const MCPSafety::Sandbox sandbox;
    const auto current = sandbox.locate(member("destination").get<std::string>(), LastLink::keep);
    const auto former = sandbox.locate(member("source").get<std::string>(), LastLink::keep);
    const std::string currentPath = current.path();
    const std::string formerPath = former.path();
    sandbox.requireDrive(current);
    sandbox.requireDrive(former);
    if (!exists(current)) {
        throw MCPError::failed("Cannot undo: " + currentPath + " is gone.");
    }
    if (exists(former)) {
        throw MCPError::refused("Cannot undo: " + formerPath + " is occupied.");
    }
    refuseWholeVolume(sandbox, current);
    refuseWholeVolume(sandbox, former);
    const std::vector<std::string> guarded{currentPath, Paths::parent(formerPath)};
    if (isDryRun(arguments)) {
        return dryRunResult({currentPath + arrow + formerPath}, guarded);
    }
    MCPSafety::guardMutation(guarded, false);
    if (!former.hasParent()) {
        throwSystemError("rename", currentPath + arrow + formerPath, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (current.folder.holds(current.name(), former.folder)) {
        throw MCPError::refused("Refused: " + formerPath + " is inside " + currentPath
                                + " — a folder cannot be moved into itself.");
    }
    // A copy whose source could not go to the Trash undid nothing, and is not journaled.
    if (const auto trashFailure = moveItem(current, former.folder, former.name(), formerPath)) {
        throw MCPError::failed(*trashFailure);
    }
    journal({{currentPath, formerPath, std::nullopt}}, "orvo-mcp:undo:" + id);
    return {{"from", currentPath}, {"to", formerPath}};
}

} // namespace MCPTools
