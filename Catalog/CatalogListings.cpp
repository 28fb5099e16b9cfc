/*
 * Turns each listing request into SQL run inside a callback passed to onRead, and hands the rows
 * back as that callback's result; nothing is kept between calls. A function first normalizes its
 * folder, name or limit, then binds the values by position, so the order of placeholders in the
 * SQL and the bind calls must change together. Folder contents are found by comparing path ranges,
 * which gives no meaning to "%" or "_" in a folder name. The package search does use LIKE and so
 * escapes the name first. Long lists of name and size pairs are split over several statements
 * within one read.
 */
#include "Catalog/CatalogListings.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogSearch.h"
#include "Catalog/CatalogWrites.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Formats/Text.h"

#include <algorithm>
#include <limits>
#include <set>

namespace CatalogListings {

namespace {

using CatalogSearch::fileRowColumns;
using CatalogSearch::fileRows;

// Each pair binds two values, so a full statement holds 160 parameters, or 161 with an excluded
// drive. SQLite caps the parameters of one statement, so the list cannot simply go into a single
// one.
constexpr size_t pairsPerStatement = 80;

// A negative limit asks for nothing.
int64_t sane(int64_t limit) { return std::max<int64_t>(limit, 0); }

// Listings never show the drive's own top row ("." or an empty path).
std::vector<FileRow> withoutDriveRoot(std::vector<FileRow> rows)
{
    // listDirectory depends on this, because its SQL lets the drive's own row through at the top.
    // listFlattened already excludes that row in SQL, so nothing is removed after its LIMIT and
    // its row count still tells truncation.
    std::erase_if(rows, [](const FileRow& row) { return row.relativePath.empty() || row.relativePath == "."; });
    return rows;
}

// NOCASE folds ASCII letters only; grouping must fold exactly as much, or a pair that
// differs from another in a non-ASCII letter's case would never be asked for.
std::string asciiLowercased(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered) {
        // The explicit range keeps the locale out of it and leaves the bytes of multi-byte UTF-8
        // characters as they are.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

} // namespace

// One query joins each direct subfolder (d) to the reachable files below it (f), at any depth. The
// LEFT JOIN keeps a folder without such files, and COALESCE turns its NULL sum into 0.
std::map<std::string, uint64_t> folderSizes(
    CatalogDatabase& catalog, std::string_view driveId, const std::optional<std::string>& parent)
{
    // The SQL recognizes the top of the drive by comparing the folder with '', so the other
    // spellings of the top have to be reduced to that first.
    const std::string folder = CatalogWrites::normalizedParent(parent);
    return catalog.onRead([&] {
        // Below a folder means a path that starts with the folder and "/": in binary
        // order exactly the paths between folder + "/" and folder + "0" ("0" follows "/").
        SQLiteStatement statement(catalog.currentConnection(),
            "SELECT d.relative_path, COALESCE(SUM(f.file_size), 0)\n"
            "FROM files d\n"
            "LEFT JOIN files f\n"
            "ON f.drive_id = d.drive_id\n"
            "AND f.is_directory = 0\n"
            "AND f.reachable = 1\n"
            "AND f.relative_path > d.relative_path || '/'\n"
            "AND f.relative_path < d.relative_path || '0'\n"
            "WHERE d.drive_id = ?\n"
            "AND d.is_directory = 1\n"
            "AND (d.parent_directory = ? OR (? = '' AND (d.parent_directory = ''"
            " OR d.parent_directory = '.')))\n"
            "AND d.relative_path != '.' AND d.relative_path != ''\n"
            "GROUP BY d.relative_path;");
        // Each plain "?" takes its own value, hence the folder twice: once to match the parent and
        // once to test for the top, where a stored parent of "." counts too.
        statement.bind(1, driveId).bind(2, folder).bind(3, folder);
        std::map<std::string, uint64_t> sizes;
        while (statement.nextRow()) {
            std::string path = statement.text(0);
            if (!path.empty()) {
                // A negative sum becomes 0 here; cast directly, -1 would turn into
                // 18446744073709551615.
                sizes[std::move(path)] = static_cast<uint64_t>(std::max<int64_t>(statement.int64(1), 0));
            }
        }
        return sizes;
    });
}

// Matches the stored parent directory exactly, so deeper entries stay out. The reachable condition
// adds no placeholder, which is why one set of binds serves both forms of the SQL.
std::vector<FileRow> listDirectory(
    CatalogDatabase& catalog, std::string_view driveId, const std::optional<std::string>& parent, bool reachableOnly)
{
    const std::string folder = CatalogWrites::normalizedParent(parent);
    return catalog.onRead([&] {
        SQLiteStatement statement(catalog.currentConnection(),
            "SELECT " + std::string(fileRowColumns) + "\nFROM files\n"
                + (reachableOnly ? "WHERE drive_id=? AND reachable=1\n" : "WHERE drive_id=?\n")
                + "AND (parent_directory=? OR (? = '' AND parent_directory = '.'))\n"
                  "ORDER BY is_directory DESC, file_name COLLATE NOCASE;");
        statement.bind(1, driveId).bind(2, folder).bind(3, folder);
        return withoutDriveRoot(fileRows(statement));
    });
}

FlattenedListing listFlattened(CatalogDatabase& catalog, std::string_view driveId,
    const std::optional<std::string>& parent, bool reachableOnly, int64_t limit)
{
    const std::string folder = CatalogWrites::normalizedParent(parent);
    // SQLite reads a negative LIMIT as no limit at all, so the clamp must come before the query.
    // The largest int64_t gets no extra row below, since adding 1 would overflow.
    limit = sane(limit);
    // One row more than asked tells truncation without counting.
    const int64_t fetch = limit < std::numeric_limits<int64_t>::max() ? limit + 1 : limit;
    std::vector<FileRow> rows = catalog.onRead([&] {
        SQLiteStatement statement(catalog.currentConnection(),
            "SELECT " + std::string(fileRowColumns) + "\nFROM files\n"
                + (reachableOnly ? "WHERE drive_id=? AND reachable=1 AND is_directory=0\n"
                                 : "WHERE drive_id=? AND is_directory=0\n")
                + "AND relative_path != '.' AND relative_path != ''\n"
                  "AND (\n"
                  "? = ''\n"
                  "OR (relative_path > ? || '/' AND relative_path < ? || '0')\n"
                  ")\n"
                  "ORDER BY file_name COLLATE NOCASE\n"
                  "LIMIT ?;");
        // Parameters 2 to 4 are all the folder. The '' test has to bypass the range at the top,
        // where the bounds would shrink to "/" and "0" and miss ordinary relative paths.
        statement.bind(1, driveId).bind(2, folder).bind(3, folder).bind(4, folder).bind(5, fetch);
        return withoutDriveRoot(fileRows(statement));
    });
    FlattenedListing listing;
    // With a limit of 2, three rows are fetched; a third row sets the flag and is then cut off,
    // while exactly two rows leave it false.
    listing.truncated = static_cast<int64_t>(rows.size()) > limit;
    if (listing.truncated) {
        rows.resize(static_cast<size_t>(limit));
    }
    listing.rows = std::move(rows);
    return listing;
}

// Finds an entry by its own name, by a folder of that name inside its path, or by a path ending in
// that name. The exclusion removes only the row matching both drive and path, so other copies on
// the same drive still appear.
std::vector<FileRow> findPackageDuplicates(CatalogDatabase& catalog, std::string_view packageName,
    const std::optional<std::string>& excludingDriveId, const std::optional<std::string>& excludingRelativePath,
    int64_t limit)
{
    const std::string name = Text::trim(packageName);
    // A blank name would otherwise search with the pattern "%//%" and match on an empty file name.
    if (name.empty()) {
        return {};
    }
    // Unescaped, the "_" in "Show_1" would also match "ShowX1". Only the LIKE patterns take the
    // escaped form; the equality test needs the plain name.
    const std::string escaped = CatalogSearch::likeEscaped(name);
    return catalog.onRead([&] {
        SQLiteStatement statement(catalog.currentConnection(),
            "SELECT " + std::string(fileRowColumns)
                + "\nFROM files\n"
                  "WHERE (\n"
                  "(file_name = ? COLLATE NOCASE)\n"
                  "OR (relative_path LIKE ? ESCAPE '\\')\n"
                  "OR (relative_path LIKE ? ESCAPE '\\')\n"
                  ")\n"
                  "AND NOT (drive_id = ? AND relative_path = ?)\n"
                  "ORDER BY reachable DESC, is_directory DESC, relative_path COLLATE NOCASE\n"
                  "LIMIT ?;");
        // A missing exclusion is bound as an empty string, not NULL: comparisons with NULL yield
        // NULL, and NOT of that would drop every row.
        statement.bind(1, name)
            .bind(2, "%/" + escaped + "/%")
            .bind(3, "%/" + escaped)
            .bind(4, excludingDriveId.value_or(""))
            .bind(5, excludingRelativePath.value_or(""))
            .bind(6, sane(limit));
        return fileRows(statement);
    });
}

// Compares names for equality, so wildcards in them need no escaping. Without a size, files of
// every size match.
std::vector<FileRow> findDuplicates(CatalogDatabase& catalog, std::string_view fileName,
    std::optional<int64_t> fileSize, const std::optional<std::string>& excludingDriveId,
    const std::optional<std::string>& excludingRelativePath, int64_t limit)
{
    const std::string name = Text::trim(fileName);
    if (name.empty()) {
        return {};
    }
    return catalog.onRead([&] {
        SQLiteStatement statement(catalog.currentConnection(),
            "SELECT " + std::string(fileRowColumns)
                + "\nFROM files\n"
                  "WHERE is_directory = 0\n"
                  "AND file_name = ? COLLATE NOCASE\n"
                + (fileSize ? "AND file_size = ?\n" : "")
                + "AND NOT (drive_id = ? AND relative_path = ?)\n"
                  "ORDER BY reachable DESC, file_name COLLATE NOCASE,"
                  " relative_path COLLATE NOCASE\n"
                  "LIMIT ?;");
        // The size placeholder exists only when a size is given, so later positions shift: the
        // limit is parameter 5 with a size and 4 without.
        int index = 1;
        statement.bind(index++, name);
        if (fileSize) {
            statement.bind(index++, *fileSize);
        }
        statement.bind(index++, excludingDriveId.value_or(""));
        statement.bind(index++, excludingRelativePath.value_or(""));
        statement.bind(index, sane(limit));
        return fileRows(statement);
    });
}

// Reduces the pairs to distinct usable ones, then queries them in batches. The hits have no
// defined order within a batch, and they don't say which pair they matched.
std::vector<FileRow> nameSizeHits(CatalogDatabase& catalog, const std::optional<std::string>& excludingDriveId,
    const std::vector<std::pair<std::string, int64_t>>& pairs)
{
    std::set<std::pair<std::string, int64_t>> seen;
    std::vector<std::pair<std::string, int64_t>> kept;
    for (const auto& [name, size] : pairs) {
        // Two spellings such as "case.mov" and "CASE.MOV" with one size share a key, and the first
        // is kept. Left in, they could land in different batches and return the same row twice.
        // Sizes of zero or less and blank names are dropped.
        if (seen.emplace(asciiLowercased(name), size).second && size > 0 && !Text::trim(name).empty()) {
            kept.emplace_back(name, size);
        }
    }
    if (kept.empty()) {
        return {};
    }
    return catalog.onRead([&] {
        std::vector<FileRow> hits;
        // 85 kept pairs make two statements, of 80 and 5 pairs.
        for (size_t start = 0; start < kept.size(); start += pairsPerStatement) {
            const size_t count = std::min(pairsPerStatement, kept.size() - start);
            std::string sql = "SELECT " + std::string(fileRowColumns)
                + "\nFROM files\n"
                  "WHERE is_directory = 0\n"
                  "AND reachable = 1\n"
                  "AND (";
            for (size_t i = 0; i < count; ++i) {
                sql += i == 0 ? "" : " OR ";
                sql += "(file_name = ? COLLATE NOCASE AND file_size = ?)";
            }
            sql += ")";
            // This condition must stay outside the parentheses around the OR chain: AND binds
            // tighter than OR, so without them it would apply to the last pair only.
            if (excludingDriveId) {
                sql += " AND drive_id != ?";
            }
            SQLiteStatement statement(catalog.currentConnection(), sql);
            for (size_t i = 0; i < count; ++i) {
                // SQL parameters count from 1, so pair 0 takes 1 and 2, and pair 79 takes 159 and
                // 160. The excluded drive follows at 2 * count + 1.
                const int position = static_cast<int>(2 * i + 1);
                statement.bind(position, kept[start + i].first).bind(position + 1, kept[start + i].second);
            }
            if (excludingDriveId) {
                statement.bind(static_cast<int>(2 * count + 1), *excludingDriveId);
            }
            std::vector<FileRow> rows = fileRows(statement);
            hits.insert(hits.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        }
        return hits;
    });
}

} // namespace CatalogListings
