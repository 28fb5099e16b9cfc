// The rules of the flat walk below a folder that other folder work shares: which
// folders are never entered and which items count as one media package.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace FolderFlatten {

// System and trash folders, compared exactly (case-sensitive): ".git", ".Trash",
// ".Trashes", ".Spotlight-V100", ".fseventsd", ".TemporaryItems",
// "System Volume Information", "$RECYCLE.BIN".
const std::set<std::string, std::less<>>& skipDirNames();
bool isSkippedDirectoryName(std::string_view name);

// True when the item is a package, or its lowercased name ends with ".rdc", ".braw"
// or ".app" (camera clip folders and applications count as one item).
bool looksLikeMediaPackage(std::string_view name, bool isPackage);

} // namespace FolderFlatten
