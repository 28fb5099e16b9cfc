#include "CatalogCore/FolderFlatten.h"

#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"

#include <algorithm>
#include <filesystem>

namespace {

// Polling the cancel test on every item would cost more than the walk itself.
constexpr size_t cancelPollInterval = 16;

// A path made absolute against the current folder and standardized.
std::string standardizedPath(std::string_view path)
{
    std::string standardized = Paths::standardize(path);
    if (standardized.starts_with('/')) return standardized;
    std::error_code error;
    return Paths::standardize(Paths::join(std::filesystem::current_path(error).string(), standardized));
}

// Both paths standardized.
std::string folderBelow(const std::string& root, const std::string& parent)
{
    if (parent == root) return "";
    const std::string prefix = root.ends_with('/') ? root : root + "/";
    if (!parent.starts_with(prefix)) return "";
    std::string folder = parent.substr(prefix.size());
    std::replace(folder.begin(), folder.end(), '\\', '/');
    return folder;
}

bool listsBefore(const FolderFlatten::File& a, const FolderFlatten::File& b)
{
    if (a.relativeFolder != b.relativeFolder) {
        // Folder names that differ only in case compare equal; their bytes decide, so
        // that the files of "A" and of "a" never interleave.
        const int order = Text::compareLocalizedStandard(a.relativeFolder, b.relativeFolder);
        return order != 0 ? order < 0 : a.relativeFolder < b.relativeFolder;
    }
    return Text::compareCaseInsensitive(a.name, b.name) < 0;
}

} // namespace

namespace FolderFlatten {

Result listFiles(const std::string& root, size_t limit, const std::function<bool()>& isCancelled)
{
    const std::string base = standardizedPath(root);
    DirectoryWalker walker(base);
    if (!walker.isOpen()) return {};
    Result result;
    result.files.reserve(std::min<size_t>(limit, 512));
    size_t walked = 0;
    while (const WalkItem* item = walker.next()) {
        if (++walked % cancelPollInterval == 0 && isCancelled && isCancelled()) return {{}, true};
        // Linux has no bundles: only the clip and application names mark a package.
        const bool isPackage = looksLikeMediaPackage(item->name, false);
        if (item->kind == ItemKind::directory) {
            if (isPackage || isSkippedDirectoryName(item->name)) walker.skipDescendants();
            if (!isPackage) continue;
        } else if (item->kind != ItemKind::regularFile) {
            // Links (whatever their names), devices, pipes and sockets.
            continue;
        }
        result.files.push_back(File{
            .url = item->path,
            .name = item->name,
            .relativeFolder = folderBelow(base, Paths::parent(item->path)),
            .byteSize = item->kind == ItemKind::regularFile ? std::optional<uint64_t>(item->size) : std::nullopt,
            .modifiedAt = item->modified,
            .isPackage = isPackage,
        });
        if (result.files.size() >= limit) {
            result.truncated = walker.next() != nullptr;
            return result;
        }
    }
    std::stable_sort(result.files.begin(), result.files.end(), listsBefore);
    return result;
}

std::string relativeFolder(std::string_view root, std::string_view file)
{
    return folderBelow(standardizedPath(root), Paths::parent(standardizedPath(file)));
}

const std::set<std::string, std::less<>>& skipDirNames()
{
    static const std::set<std::string, std::less<>> names = {
        ".git", ".Trash", ".Trashes", ".Spotlight-V100", ".fseventsd", ".TemporaryItems",
        "System Volume Information", "$RECYCLE.BIN",
    };
    return names;
}

bool isSkippedDirectoryName(std::string_view name)
{
    return skipDirNames().contains(name);
}

bool looksLikeMediaPackage(std::string_view name, bool isPackage)
{
    if (isPackage) return true;
    const std::string lowered = Text::lowercased(name);
    return lowered.ends_with(".rdc") || lowered.ends_with(".braw") || lowered.ends_with(".app");
}

} // namespace FolderFlatten
