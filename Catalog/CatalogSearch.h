// Catalog search: the files and folders whose name, path or drive name holds a text,
// over every drive the catalog knows, best first. A full-text pass (prefix terms ranked
// by bm25) and a substring pass (LIKE) feed one merge, which an application-side
// relevance score orders. Also the decoding of file rows that the listings share.
#pragma once

#include "Catalog/FileRow.h"
#include "Catalog/SearchScopeFilter.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CatalogDatabase;
class SQLiteStatement;

namespace CatalogSearch {

// A query under 2 characters after trimming finds nothing. `driveId` and `driveIds`
// both filter when given (an empty set lets nothing through); a negative limit counts
// as 0.
std::vector<FileRow> search(CatalogDatabase& catalog, std::string_view query,
    const std::optional<std::string>& driveId = std::nullopt,
    const std::optional<std::set<std::string>>& driveIds = std::nullopt,
    SearchScopeFilter scope = SearchScopeFilter::all, int64_t limit = 500);

// The full-text expression of a trimmed query: each word (letters and digits) as a
// prefix term, "day-2 clip" giving "day* 2* clip*"; nothing when there is no word.
// Operator words stay as they are, so "AND" makes the expression invalid and the
// answer then comes from the substring pass alone.
std::optional<std::string> ftsMatchQuery(std::string_view trimmedQuery);

// Name equality, prefix or containment, path containment, shallowness and
// reachability, all compared in lower case and normalization form C; without the
// full-text bonus.
int relevanceScore(const FileRow& row, std::string_view trimmedQuery);

// The columns every file-row query selects, in the order fileRow() reads them.
inline constexpr std::string_view fileRowColumns
    = "drive_id, relative_path, file_name, file_size, is_directory, last_seen_at, reachable, mtime";

FileRow fileRow(const SQLiteStatement& statement);
// Steps to the end (or the first step that is not a row), decoding every row.
std::vector<FileRow> fileRows(SQLiteStatement& statement);

// Caller text made literal inside a LIKE pattern whose escape character is "\".
std::string likeEscaped(std::string_view text);

} // namespace CatalogSearch
