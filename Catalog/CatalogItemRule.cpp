/*
 * Decides whether a walked item is recorded and builds its files row. decide() drops excluded and
 * unsafe names, counts the unsafe ones, and derives path and parent for the rest;
 * unsafeNamesSummary() words that count for the log. isSafePath() applies the same name test to a
 * whole path.
 */
#include "Catalog/CatalogItemRule.h"

#include "Catalog/CatalogScanner.h"
#include "Platform/Formats/Text.h"

bool CatalogItemRule::isSafeName(std::string_view name)
{
    // A "\" would be read as a separator by the other programs of the catalog, and ".."
    // would leave the drive: either could make one item stand for another's row.
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string_view::npos
        && name.find('\0') == std::string_view::npos && Text::isValidUTF8(name);
}

bool CatalogItemRule::isSafePath(std::string_view relativePath)
{
    // For "a/b" the parts are "a" and "b". A leading, trailing or doubled slash yields an empty
    // part, so "/a", "a/" and "" are refused.
    for (size_t start = 0;;) {
        const size_t end = relativePath.find('/', start);
        if (!isSafeName(relativePath.substr(start, end - start))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

std::optional<CatalogItemRule::Row> CatalogItemRule::decide(const WalkItem& item, std::string_view under)
{
    // Tested first, so an excluded item with an unsafe name is not counted.
    if (item.kind == ItemKind::other || CatalogScanner::isExcludedName(item.name)) {
        return std::nullopt;
    }
    if (!isSafeName(item.name)) {
        ++unsafeNames_;
        return std::nullopt;
    }
    Row row;
    // Under "A", the item "b/c.mov" becomes "A/b/c.mov" with the parent "A/b".
    row.relativePath = under.empty() ? item.relativePath : std::string(under) + "/" + item.relativePath;
    row.fileName = item.name;
    const size_t slash = row.relativePath.rfind('/');
    row.parent = slash == std::string::npos ? std::string() : row.relativePath.substr(0, slash);
    row.isDir = item.kind == ItemKind::directory;
    row.isLink = item.kind == ItemKind::symbolicLink;
    row.size = row.isDir ? std::nullopt : std::optional<int64_t>(item.size);
    row.mtime = Clock::secondsSince1970(item.modified);
    return row;
}

std::optional<std::string> CatalogItemRule::unsafeNamesSummary() const
{
    if (unsafeNames_ == 0) {
        return std::nullopt;
    }
    return "skipped " + std::to_string(unsafeNames_) + (unsafeNames_ == 1 ? " item" : " items")
        + " whose name holds a backslash, \"..\", NUL or invalid UTF-8";
}
