// A trigram index of every file row's relative path (and its name, where the path does
// not end in it), which lets the substring search find the rows holding a text without
// reading the whole files table. It lives in the catalog file as the table
// files_trigram, keyed by the files rowid, beside files_trigram_pending, the rows
// written since it was last brought up to date; triggers on files keep both in step
// with every program that writes rows, ours or not. The index only proposes rows: the
// search tests each, and every pending row, against the files row itself, so a stale
// entry costs time, never a wrong answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class CatalogDatabase;

namespace CatalogNameIndex {

// Set to "1" once the index holds every row; while unset, search does without it.
inline constexpr std::string_view completeFlag = "files_trigram_complete";

// Creates the table and its triggers where missing, inside the open. When the index
// may not hold every row (new, or a trigger was missing, so writes went unseen), it
// clears the flag and queues the fill on the writer queue.
void prepareUnlocked(CatalogDatabase& catalog);

// Refills the index from the files table and sets the flag, all or nothing.
bool fillUnlocked(CatalogDatabase& catalog);

// Indexes the pending rows in one statement and empties the list, all or nothing.
bool drainPendingUnlocked(CatalogDatabase& catalog);

// True when the index can serve a search on the current connection.
bool isCompleteUnlocked(CatalogDatabase& catalog);

// The index query for rows holding the text (ASCII letters in any case): every trigram
// of it, joined by AND (of a long text, every third one and the last, which together
// still hold each of its characters); nothing for texts of fewer than 3 characters or
// invalid UTF-8.
std::optional<std::string> matchExpression(std::string_view text);

// The same for a text of a few trigrams; for a longer one, its rarest trigrams in the
// index, as few as propose few rows: the lookup steps over every row of each trigram it
// names, and the common ones ("mp4", "001") lie in much of the catalog.
std::optional<std::string> selectiveMatchExpressionUnlocked(CatalogDatabase& catalog, std::string_view text);

} // namespace CatalogNameIndex
