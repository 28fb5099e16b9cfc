// Every file below a folder as one flat list, walked without following links or
// showing hidden items, and the rules of that walk which other folder work shares:
// which folders are never entered and which items count as one media package.
#pragma once

#include "Platform/Process/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace FolderFlatten {

struct File {
    std::string url;            // standardized path
    std::string name;           // as the file system holds it
    std::string relativeFolder; // below the listed root, "/"-separated; empty directly in it
    std::optional<uint64_t> byteSize; // absent for a package folder
    std::optional<Date> modifiedAt;
    bool isPackage = false;

    bool operator==(const File&) const = default;
};

struct Result {
    std::vector<File> files;
    bool truncated = false;

    bool operator==(const Result&) const = default;
};

inline constexpr size_t defaultLimit = 15000;

// Lists every regular file and media package below root, entering neither packages
// nor system folders. A walk that runs to its end comes back sorted by folder (as file
// browsers order names) and then by name, ignoring case. One that reaches the limit
// (looked at after each file listed, so a limit of 0 lists one file) stops there and
// comes back unsorted, in walk order, truncated when any further item followed.
// isCancelled, when given, is asked at every 16th item walked; a cancelled
// walk gives no files and truncated. An unreadable root gives no files.
Result listFiles(const std::string& root, size_t limit = defaultLimit, const std::function<bool()>& isCancelled = {});

// The file's folder relative to root, "/"-separated (backslashes too become "/");
// empty for a file directly in root or not below it.
std::string relativeFolder(std::string_view root, std::string_view file);

// System and trash folders, compared exactly (case-sensitive): ".git", ".Trash",
// ".Trashes", ".Spotlight-V100", ".fseventsd", ".TemporaryItems",
// "System Volume Information", "$RECYCLE.BIN".
const std::set<std::string, std::less<>>& skipDirNames();
bool isSkippedDirectoryName(std::string_view name);

// True when the item is a package, or its lowercased name ends with ".rdc", ".braw"
// or ".app" (camera clip folders and applications count as one item).
bool looksLikeMediaPackage(std::string_view name, bool isPackage);

} // namespace FolderFlatten
