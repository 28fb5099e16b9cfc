#include "CatalogCore/FolderFlatten.h"

#include "Platform/Text.h"

namespace FolderFlatten {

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
