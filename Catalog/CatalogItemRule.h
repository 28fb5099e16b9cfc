// What an item met while walking a drive becomes in the catalog. The scan and the walk
// of newly landed files both ask here, so a drive's rows never depend on which of them
// met an item. Names that a "/"-separated catalog path cannot hold as one item are
// skipped and counted, so that a walk can say so once at its end.
#pragma once

#include "Platform/Files/DirectoryWalker.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CatalogItemRule {
public:
    // The values of an item's files row.
    struct Row {
        std::string relativePath; // below the drive's root, "/"-separated
        std::string fileName;
        std::string parent;       // "" at the top of the drive
        std::optional<int64_t> size; // none for a folder
        bool isDir = false;
        bool isLink = false;      // recorded like a file, with its own size, never followed
        double mtime = 0;
    };

    // The row the item becomes, or nothing when it is not recorded; a folder that is not
    // recorded is not entered either. `under` is the relative path of the walk's root on
    // the drive ("" when the walk starts at the drive's root).
    std::optional<Row> decide(const WalkItem& item, std::string_view under = {});

    // False for a name holding "\", NUL or invalid UTF-8, and for "", "." and "..".
    static bool isSafeName(std::string_view name);
    // True when every "/"-separated component of the relative path is a safe name.
    static bool isSafePath(std::string_view relativePath);

    // How many items decide() passed over for their names since this rule was made.
    int64_t unsafeNames() const { return unsafeNames_; }
    // "skipped N items whose name ..." when there were any, for the walk's one log line.
    std::optional<std::string> unsafeNamesSummary() const;

private:
    int64_t unsafeNames_ = 0;
};
