// The full-text rows a match expression finds, best first exactly as
// "ORDER BY bm25(files_fts)" orders them (rows of equal score by rowid), for less than
// that statement costs when the words match most of the catalog: bm25 looks up each
// row's token count in files_fts_docsize with a statement of its own, where this reads
// that table once, in step with the matches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace CatalogFullTextRanking {

// The rowids of the `count` best rows; nothing when the expression fails or the index
// cannot be read this way, so the caller ranks with bm25 itself.
std::optional<std::vector<int64_t>> bestRowids(sqlite3* connection, const std::string& expression, int64_t count);

} // namespace CatalogFullTextRanking
