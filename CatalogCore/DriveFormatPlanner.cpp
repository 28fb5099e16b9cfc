/*
 * Empties a card by working through its root and the children of each main folder, removing items
 * by name within an open FileTree::Folder. emptyVolumePreservingMainFolders() sorts the root
 * entries, handing them to recordRemoval() or emptyMainFolder(), which share one result.
 * listDeletableFiles() only filters a listing made by FolderFlatten.
 */
#include "CatalogCore/DriveFormatPlanner.h"

#include "Platform/Files/FileTree.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"

namespace {

using FileTree::EntryType;

void recordRemoval(const FileTree::Folder& folder, const std::string& folderPath, const std::string& name,
                   DriveFormatExecuteResult& result)
{
    // Unlocking is best effort; only the removal itself can fail the item. Both go by
    // the entry's own type, so a link's target is never touched.
    folder.clearImmutableFlag(name);
    // A folder needs its owner's write and search bits before its contents can go. An unknown type
    // leaves the mode alone.
    if (const auto type = folder.typeOf(name); type && *type != EntryType::symbolicLink)
        folder.setMode(name, *type == EntryType::directory ? 0755 : 0644);
    // A folder that fails after losing some of its contents is one failure and adds nothing to
    // deleted.
    if (const std::error_code error = folder.remove(name))
        result.failed.push_back({Paths::join(folderPath, name), error.message()});
    else
        ++result.deleted;
}

void emptyMainFolder(const FileTree::Folder& root, const std::string& path, const std::string& name,
                     DriveFormatExecuteResult& result)
{
    std::error_code error;
    const FileTree::Folder folder = root.openChild(name, error);
    std::vector<FileTree::Entry> children;
    if (!error) children = folder.entries(error);
    if (error) result.failed.push_back({path, error.message()});
    // After a failed open there are no children; after a failed listing, whatever names came back
    // are still removed.
    for (const auto& child : children) {
        // Unlike at the root, hidden names are not spared here: DCIM/.thumb goes.
        if (!DriveFormatPlanner::isCameraSystemName(child.name)) recordRemoval(folder, path, child.name, result);
    }
}

} // namespace

namespace DriveFormatPlanner {

const std::set<std::string, std::less<>>& cameraSystemNames()
{
    static const std::set<std::string, std::less<>> names = {"sonycard.ind", "sonycard.ind.bak", "avf_info"};
    return names;
}

bool isCameraSystemName(std::string_view name)
{
    return cameraSystemNames().contains(Text::lowercased(name));
}

FolderFlatten::Result listDeletableFiles(const std::string& root, size_t limit)
{
    FolderFlatten::Result result = FolderFlatten::listFiles(root, limit);
    // The limit was applied before this filter, so a truncated result can hold fewer files than
    // limit.
    std::erase_if(result.files, [](const FolderFlatten::File& file) { return isCameraSystemName(file.name); });
    return result;
}

DriveFormatExecuteResult emptyVolumePreservingMainFolders(const std::string& root)
{
    DriveFormatExecuteResult result;
    std::error_code error;
    const FileTree::Folder folder = FileTree::Folder::open(root, error);
    std::vector<FileTree::Entry> entries;
    if (!error) entries = folder.entries(error);
    if (error) {
        result.failed.push_back({root, error.message()});
        return result;
    }
    for (const auto& entry : entries) {
        // Dot entries are the hidden ones here; bundles are not a Linux notion, so only
        // the clip and application names mark a package.
        const bool hidden = entry.name.starts_with('.');
        if (hidden || FolderFlatten::isSkippedDirectoryName(entry.name) || isCameraSystemName(entry.name)) continue;
        const bool knownDirectory = entry.type == EntryType::directory;
        // An entry not known to be a directory, such as a link to one, is removed whole and never
        // opened.
        if (!knownDirectory || FolderFlatten::looksLikeMediaPackage(entry.name, false))
            recordRemoval(folder, root, entry.name, result);
        else
            emptyMainFolder(folder, Paths::join(root, entry.name), entry.name, result);
    }
    return result;
}

} // namespace DriveFormatPlanner
