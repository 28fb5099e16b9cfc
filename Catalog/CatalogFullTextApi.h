// FTS5's extension interface of a catalog connection, through which the catalog reaches
// the index's own tokenizer and adds its own functions over full-text rows.
#pragma once

struct sqlite3;
struct fts5_api;

namespace CatalogFullTextApi {

// Nothing when the connection's SQLite has no FTS5.
fts5_api* of(sqlite3* connection);

} // namespace CatalogFullTextApi
