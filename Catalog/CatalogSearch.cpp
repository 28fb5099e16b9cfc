#include "Catalog/CatalogSearch.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/CatalogFullTextRanking.h"
#include "Catalog/CatalogFullTextTokenizer.h"
#include "Catalog/CatalogNameIndex.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Formats/Text.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <utility>

namespace CatalogSearch {

namespace {

constexpr int64_t minimumCandidates = 800;
constexpr int fullTextBonus = 40;
// Words shorter than this make prefix terms that match most of the catalog.
constexpr size_t shortWordLetters = 3;
// How many rows the longer terms may find before the ranked statement answers instead.
constexpr int64_t mostRowsChecked = 4000;
// Reading a word's own index term as far as the limit costs about what checking this
// many rows does.
constexpr int64_t rowsCheckedPerWordRead = 75;
// A word's own index term is read as far as this to tell the rare words from the others.
constexpr int64_t ownRowsCounted = 1000;
// How many rows the rarest words may find before one more word joins the query: checking
// a row costs about what a prefix term of a few index terms does.
constexpr int64_t rowsCheckedBeforeMoreWords = 250;

struct Filter {
    const std::optional<std::string>& driveId;
    const std::optional<std::set<std::string>>& driveIds;
    SearchScopeFilter scope;
    int64_t candidates;
};

// The drive and scope conditions both passes append; their values go to `values`.
std::string filterSQL(const Filter& filter, std::vector<std::string>& values)
{
    std::string sql;
    if (filter.driveId) {
        sql += " AND f.drive_id = ?";
        values.push_back(*filter.driveId);
    } else if (filter.driveIds && !filter.driveIds->empty()) {
        std::string marks;
        for (const std::string& id : *filter.driveIds) {
            marks += marks.empty() ? "?" : ",?";
            values.push_back(id);
        }
        sql += " AND f.drive_id IN (" + marks + ")";
    }
    switch (filter.scope) {
    case SearchScopeFilter::all:
        break;
    case SearchScopeFilter::onlineOnly:
        sql += " AND f.reachable = 1 AND d.is_connected = 1";
        break;
    case SearchScopeFilter::offlineDrivesOnly:
        sql += " AND d.is_connected = 0";
        break;
    }
    return sql;
}

// Selects the file rows `f` (joined with their drives `d`) that the rest of the statement
// finds; binds the pass's own values, then the filter's values and the candidate count.
std::vector<FileRow> runPass(CatalogDatabase& catalog, std::string_view fromWhere, std::string_view tail,
    std::vector<std::string> values, const Filter& filter)
{
    std::string sql = "SELECT f.drive_id, f.relative_path, f.file_name, f.file_size, f.is_directory, f.last_seen_at,"
                      " f.reachable, f.mtime\n";
    sql += fromWhere;
    sql += filterSQL(filter, values);
    sql += tail;
    SQLiteStatement statement(catalog.currentConnection(), sql);
    int index = 1;
    for (const std::string& value : values) {
        statement.bind(index++, value);
    }
    statement.bind(index, filter.candidates);
    return fileRows(statement);
}

// The file row of one full-text row, joined with its drive row, in fileRow()'s columns.
constexpr std::string_view fullTextRowSQL
    = "SELECT f.drive_id, f.relative_path, f.file_name, f.file_size, f.is_directory, f.last_seen_at, f.reachable,"
      " f.mtime FROM files_fts JOIN files f"
      " ON f.drive_id = files_fts.drive_id AND f.relative_path = files_fts.relative_path"
      " JOIN drives d ON d.drive_id = f.drive_id WHERE files_fts.rowid = ?";

bool isWholeCatalog(const Filter& filter)
{
    return !filter.driveId && !(filter.driveIds && !filter.driveIds->empty()) && filter.scope == SearchScopeFilter::all;
}

// The rowids of the `count` best-ranked full-text rows, in bm25's order.
std::vector<int64_t> rankedRowids(CatalogDatabase& catalog, const std::string& ftsQuery, int64_t count)
{
    if (auto rowids = CatalogFullTextRanking::bestRowids(catalog.currentConnection(), ftsQuery, count)) {
        return std::move(*rowids);
    }
    SQLiteStatement ranked(catalog.currentConnection(),
        "SELECT rowid FROM files_fts WHERE files_fts MATCH ? ORDER BY bm25(files_fts) LIMIT ?;");
    ranked.bind(1, ftsQuery).bind(2, count);
    std::vector<int64_t> rowids;
    while (ranked.nextRow()) {
        rowids.push_back(ranked.int64(0));
    }
    return rowids;
}

// The full-text pass over the whole catalog: the best-ranked full-text rows first, on
// their own, and only those joined with their files and drive rows. Ranking and joining
// every match, as one statement does, costs twice as much when the words match most of
// the catalog. The join drops only full-text rows whose files or drive row is missing;
// when it dropped any, more ranked rows are fetched, so the result is the statement's.
std::vector<FileRow> rankedFullTextUnlocked(CatalogDatabase& catalog, const std::string& ftsQuery, const Filter& filter)
{
    SQLiteStatement joined(catalog.currentConnection(), std::string(fullTextRowSQL) + ";");
    for (int64_t fetch = filter.candidates;; fetch *= 2) {
        const std::vector<int64_t> ranked = rankedRowids(catalog, ftsQuery, fetch);
        std::vector<FileRow> rows;
        for (const int64_t rowid : ranked) {
            if (static_cast<int64_t>(rows.size()) == filter.candidates) {
                return rows;
            }
            joined.reset();
            joined.bind(1, rowid);
            if (joined.nextRow()) {
                rows.push_back(fileRow(joined));
            }
        }
        if (static_cast<int64_t>(rows.size()) == filter.candidates || static_cast<int64_t>(ranked.size()) < fetch) {
            return rows;
        }
    }
}

// One word of a full-text expression: its prefix term as the expression writes it, its
// length, and the index term it is a prefix of.
struct PrefixTerm {
    std::string text;
    size_t letters;
    std::string prefix;
};

// The rowids of the full-text rows an expression finds, up to `most`; nothing when it
// finds more or fails.
std::optional<std::vector<int64_t>> fullTextRowids(CatalogDatabase& catalog, const std::string& expression, int64_t most)
{
    SQLiteStatement matched(
        catalog.currentConnection(), "SELECT rowid FROM files_fts WHERE files_fts MATCH ? LIMIT ?;");
    matched.bind(1, expression).bind(2, most + 1);
    std::vector<int64_t> found;
    int result;
    while ((result = matched.step()) == SQLITE_ROW) {
        found.push_back(matched.int64(0));
    }
    if (result != SQLITE_DONE || static_cast<int64_t>(found.size()) > most) {
        return std::nullopt;
    }
    return found;
}

// The file rows of the full-text rows whose indexed texts hold every prefix, as the
// index would find them; nothing when more than the candidate count pass the filter.
// Each row's texts are checked first on their own: most rows of a common word fail, and
// only those that pass are joined with their files and drive rows.
std::optional<std::vector<FileRow>> checkedRowsUnlocked(CatalogDatabase& catalog,
    const CatalogFullTextTokenizer& tokenizer, const std::vector<int64_t>& rowids,
    const std::vector<std::string>& prefixes, const Filter& filter)
{
    SQLiteStatement texts(catalog.currentConnection(), "SELECT file_name, path_text FROM files_fts WHERE rowid = ?;");
    std::vector<std::string> values;
    SQLiteStatement joined(catalog.currentConnection(), std::string(fullTextRowSQL) + filterSQL(filter, values) + ";");
    for (size_t i = 0; i < values.size(); ++i) {
        joined.bind(static_cast<int>(i) + 2, values[i]);
    }
    // The index's tokens of a text of ASCII characters alone are its runs of letters and
    // digits in small letters: a prefix of ASCII characters that the text, in small
    // letters, does not hold begins none of them, and the row needs no tokenizing.
    // (Text::lowercased goes through ICU, which costs about what the tokenizer does.)
    const auto isAscii = [](std::string_view text) {
        return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
    };
    std::vector<std::string_view> asciiPrefixes;
    std::copy_if(prefixes.begin(), prefixes.end(), std::back_inserter(asciiPrefixes), isAscii);
    const auto lacksAPrefix = [&](const std::string& name, const std::string& path) {
        std::string text = name + "\n" + path;
        if (asciiPrefixes.empty() || !isAscii(text)) {
            return false;
        }
        std::transform(text.begin(), text.end(), text.begin(),
            [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
        return std::any_of(asciiPrefixes.begin(), asciiPrefixes.end(),
            [&](std::string_view prefix) { return text.find(prefix) == std::string::npos; });
    };
    const auto holdsAll = [&](const std::string& name, const std::string& path) {
        if (lacksAPrefix(name, path)) {
            return false;
        }
        std::vector<std::string> tokens = tokenizer.documentTokens(name);
        for (std::string& token : tokenizer.documentTokens(path)) {
            tokens.push_back(std::move(token));
        }
        return std::all_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
            return std::any_of(
                tokens.begin(), tokens.end(), [&](const std::string& token) { return token.starts_with(prefix); });
        });
    };
    std::vector<FileRow> rows;
    for (const int64_t rowid : rowids) {
        // With no word left to check, every row found is one.
        if (!prefixes.empty()) {
            texts.reset();
            texts.bind(1, rowid);
            if (!texts.nextRow() || !holdsAll(texts.text(0), texts.text(1))) {
                continue;
            }
        }
        joined.reset();
        joined.bind(1, rowid);
        while (joined.nextRow()) {
            rows.push_back(fileRow(joined));
        }
        if (static_cast<int64_t>(rows.size()) > filter.candidates) {
            return std::nullopt;
        }
    }
    return rows;
}

// The full-text pass when few rows match. Ranking by bm25 first counts every row each
// term matches, and the term of a one- or two-letter word ("d*" of a clip name ending
// "_D.MP4") matches most of the catalog: the statement then takes a second for an
// answer of one row. A prefix term that matches many index terms ("dji*", "mp4*") costs
// the reading of all their rows even unranked. So the rarest of the longer words find
// the rows, as few of them as find few rows; the index's own tokenizer then checks those
// rows against the other words. When no more than the candidate count match, they are
// all of the ranked pass's answer, and its order is no matter to the merge, which orders
// by its own score; when more match, nothing, and the ranked statement answers.
std::optional<std::vector<FileRow>> fewFullTextMatchesUnlocked(
    CatalogDatabase& catalog, const std::string& ftsQuery, const Filter& filter)
{
    const CatalogFullTextTokenizer tokenizer(catalog.currentConnection());
    if (!tokenizer.usable()) {
        return std::nullopt;
    }
    std::vector<PrefixTerm> terms;
    for (const std::string& term : Text::splitAtWhiteSpace(ftsQuery)) {
        const std::string_view word = std::string_view(term).substr(0, term.size() - 1);
        if (word == "AND" || word == "OR" || word == "NOT") {
            // The expression's syntax is the ranked statement's to judge.
            return std::nullopt;
        }
        std::vector<std::string> tokens = tokenizer.queryTokens(word);
        if (tokens.size() != 1) {
            return std::nullopt;
        }
        terms.push_back({term, Text::graphemeCount(word), std::move(tokens.front())});
    }
    // A word's own index term, read only as far as the limit: when it is rare, its prefix
    // term seldom matches many more; when it is not, neither is its prefix term. The
    // longest word's is read first: when checking its rows costs less than reading the
    // others', it finds the rows alone; else the rarest words go first, and of the common
    // ones the longer, whose prefix terms are the cheaper ("2019*" is also every drone
    // clip of that year).
    struct Word {
        const PrefixTerm* term;
        int64_t ownRows = 0;
    };
    std::vector<Word> words;
    for (const PrefixTerm& term : terms) {
        if (term.letters >= shortWordLetters) {
            words.push_back({&term});
        }
    }
    if (words.empty()) {
        return std::nullopt;
    }
    std::stable_sort(
        words.begin(), words.end(), [](const Word& a, const Word& b) { return a.term->letters > b.term->letters; });
    const auto countOwnRows = [&](Word& word, int64_t most = ownRowsCounted) {
        const auto own = fullTextRowids(catalog, "\"" + word.term->prefix + "\"", most);
        word.ownRows = own ? static_cast<int64_t>(own->size()) : most + 1;
    };
    countOwnRows(words.front());
    if (words.front().ownRows > rowsCheckedPerWordRead * static_cast<int64_t>(words.size() - 1)) {
        std::for_each(words.begin() + 1, words.end(), [&](Word& word) { countOwnRows(word); });
        std::stable_sort(
            words.begin(), words.end(), [](const Word& a, const Word& b) { return a.ownRows < b.ownRows; });
    }

    // The rarest words query the index together, one more while they find many rows;
    // the index's own tokenizer then checks the rows found against the words left out.
    std::set<const PrefixTerm*> queried;
    for (size_t used = 1; used <= words.size(); ++used) {
        queried.insert(words[used - 1].term);
        std::string expression;
        std::vector<std::string> checked;
        for (const PrefixTerm& term : terms) {
            if (queried.contains(&term)) {
                expression += (expression.empty() ? "" : " ") + term.text;
            } else {
                checked.push_back(term.prefix);
            }
        }
        const int64_t most = checked.empty() ? filter.candidates
            : used == words.size()           ? mostRowsChecked
                                             : rowsCheckedBeforeMoreWords;
        // A word's prefix term finds at least the rows of its own term, read further when
        // the query would take more: reading a common prefix term ("2025*") costs far more.
        if (used == 1) {
            if (words.front().ownRows > ownRowsCounted && most > ownRowsCounted) {
                countOwnRows(words.front(), most);
            }
            if (words.front().ownRows > most) {
                continue;
            }
        }
        if (const auto rowids = fullTextRowids(catalog, expression, most)) {
            return checkedRowsUnlocked(catalog, tokenizer, *rowids, checked, filter);
        }
    }
    return std::nullopt;
}

std::vector<FileRow> ftsSearchUnlocked(CatalogDatabase& catalog, const std::string& ftsQuery, const Filter& filter)
{
    if (std::optional<std::vector<FileRow>> rows = fewFullTextMatchesUnlocked(catalog, ftsQuery, filter)) {
        return std::move(*rows);
    }
    if (isWholeCatalog(filter)) {
        return rankedFullTextUnlocked(catalog, ftsQuery, filter);
    }
    return runPass(catalog,
        "FROM files_fts\n"
        "JOIN files f ON f.drive_id = files_fts.drive_id AND f.relative_path = files_fts.relative_path\n"
        "JOIN drives d ON d.drive_id = f.drive_id\n"
        "WHERE files_fts MATCH ?",
        " ORDER BY bm25(files_fts) LIMIT ?;", {ftsQuery}, filter);
}

constexpr std::string_view substringMatchSQL = "(\n"
                                              "f.file_name LIKE ? ESCAPE '\\'\n"
                                              "OR f.relative_path LIKE ? ESCAPE '\\'\n"
                                              "OR d.name LIKE ? ESCAPE '\\'\n"
                                              ")";

// Up to `filter.candidates` rows of a statement whose columns are the file row's and
// then its rowid, in the statement's (rowid) order.
std::vector<std::pair<int64_t, FileRow>> rowsByRowid(
    CatalogDatabase& catalog, const std::string& sql, const std::vector<std::string>& values, const Filter& filter)
{
    SQLiteStatement statement(catalog.currentConnection(), sql);
    int index = 1;
    for (const std::string& value : values) {
        statement.bind(index++, value);
    }
    statement.bind(index, filter.candidates);
    std::vector<std::pair<int64_t, FileRow>> rows;
    while (statement.nextRow()) {
        rows.emplace_back(statement.int64(8), fileRow(statement));
    }
    return rows;
}

// The substring pass over the whole catalog, as the database's walk of the files table
// in rowid order gives it (the first rows that match, up to the candidate count), from
// the rows the name index proposes, the rows waiting to join it and the rows of drives
// whose name matches.
std::vector<FileRow> indexedSubstringSearchUnlocked(
    CatalogDatabase& catalog, const std::string& expression, const std::string& pattern, const Filter& filter)
{
    const std::string columns = "SELECT f.drive_id, f.relative_path, f.file_name, f.file_size, f.is_directory,"
                                " f.last_seen_at, f.reachable, f.mtime, f.rowid\n";
    std::vector<std::string> values {expression, pattern, pattern, pattern};
    const std::string scope = filterSQL(filter, values);
    const auto proposed = rowsByRowid(catalog,
        columns
            + "FROM files_trigram CROSS JOIN files f ON f.rowid = files_trigram.rowid"
              " CROSS JOIN drives d ON d.drive_id = f.drive_id\n"
              "WHERE files_trigram MATCH ? AND "
            + std::string(substringMatchSQL) + scope + " LIMIT ?;",
        values, filter);

    // Rows written since the index was last brought up to date are tested one by one.
    std::vector<std::string> pendingValues {pattern, pattern, pattern};
    filterSQL(filter, pendingValues);
    auto rows = rowsByRowid(catalog,
        columns
            + "FROM files_trigram_pending p CROSS JOIN files f ON f.rowid = p.row"
              " CROSS JOIN drives d ON d.drive_id = f.drive_id\nWHERE "
            + std::string(substringMatchSQL) + scope + " ORDER BY p.row LIMIT ?;",
        pendingValues, filter);
    rows.insert(rows.end(), proposed.begin(), proposed.end());

    std::vector<std::string> drivesNamed;
    {
        SQLiteStatement named(catalog.currentConnection(), "SELECT drive_id FROM drives WHERE name LIKE ? ESCAPE '\\';");
        named.bind(1, pattern);
        while (named.nextRow()) {
            drivesNamed.push_back(named.text(0));
        }
    }
    if (!drivesNamed.empty()) {
        std::string marks;
        for (size_t i = 0; i < drivesNamed.size(); ++i) {
            marks += i == 0 ? "?" : ",?";
        }
        std::vector<std::string> driveValues = drivesNamed;
        filterSQL(filter, driveValues);
        const auto ofDrives = rowsByRowid(catalog,
            columns + "FROM files f JOIN drives d ON d.drive_id = f.drive_id\nWHERE f.drive_id IN (" + marks + ")"
                + scope + " ORDER BY f.rowid LIMIT ?;",
            driveValues, filter);
        rows.insert(rows.end(), ofDrives.begin(), ofDrives.end());
    }

    // Each list holds the first matching rows of its part of the table in rowid order:
    // the first rows of their union, each row once.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.erase(std::unique(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        rows.end());
    std::vector<FileRow> result;
    for (size_t i = 0; i < rows.size() && i < static_cast<uint64_t>(filter.candidates); ++i) {
        result.push_back(std::move(rows[i].second));
    }
    return result;
}

std::vector<FileRow> substringSearchUnlocked(CatalogDatabase& catalog, std::string_view query, const Filter& filter)
{
    std::string pattern = "%";
    pattern += likeEscaped(query);
    pattern += "%";
    // With a drive filter the database walks that drive's rows in its own index order,
    // which the name index cannot give; so do texts too short for it.
    const bool wholeCatalog = !filter.driveId && !(filter.driveIds && !filter.driveIds->empty());
    if (wholeCatalog && CatalogNameIndex::isCompleteUnlocked(catalog)) {
        if (const std::optional<std::string> expression
            = CatalogNameIndex::selectiveMatchExpressionUnlocked(catalog, query)) {
            return indexedSubstringSearchUnlocked(catalog, *expression, pattern, filter);
        }
    }
    return runPass(catalog,
        "FROM files f\n"
        "JOIN drives d ON d.drive_id = f.drive_id\n"
        "WHERE "
            + std::string(substringMatchSQL),
        " LIMIT ?;", {pattern, pattern, pattern}, filter);
}

bool passesFilter(const FileRow& row, const Filter& filter)
{
    return (!filter.driveId || row.driveId == *filter.driveId)
        && (!filter.driveIds || filter.driveIds->contains(row.driveId))
        && (filter.scope != SearchScopeFilter::onlineOnly || row.reachable);
}

struct Scored {
    FileRow row;
    int score;
};

// Lower case in normalization form C: a name written decomposed (as macOS writes
// them) compares equal to the same name typed composed.
std::string comparable(std::string_view text) { return Text::nfc(Text::lowercased(text)); }

int scoreAgainstComparable(const FileRow& row, const std::string& q)
{
    const std::string n = comparable(row.fileName);
    const std::string p = comparable(row.relativePath);
    int score = row.isDirectory ? 15 : 0;
    if (n == q) {
        score += 100;
    } else if (n.starts_with(q)) {
        score += 55;
    } else if (n.find(q) != std::string::npos) {
        score += 30;
    }
    if (p.find(q) != std::string::npos) {
        score += 12;
    }
    int depth = 0;
    for (size_t start = 0; start <= p.size();) {
        const size_t slash = std::min(p.find('/', start), p.size());
        depth += slash > start ? 1 : 0;
        start = slash + 1;
    }
    if (depth < 9) {
        score += 8 - depth;
    }
    if (row.reachable) {
        score += 3;
    }
    return score;
}

} // namespace

std::vector<FileRow> search(CatalogDatabase& catalog, std::string_view query, const std::optional<std::string>& driveId,
    const std::optional<std::set<std::string>>& driveIds, SearchScopeFilter scope, int64_t limit)
{
    const std::string trimmed = Text::trim(query);
    if (Text::graphemeCount(trimmed) < 2) {
        return {};
    }
    limit = std::max<int64_t>(limit, 0);
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    const int64_t candidates = std::max(limit > largest / 4 ? largest : 4 * limit, minimumCandidates);
    const Filter filter {driveId, driveIds, scope, candidates};
    const std::string comparableQuery = comparable(trimmed);

    std::vector<Scored> ranked = catalog.onRead([&] {
        // Keyed on the pair: both parts may hold any character, "|" included.
        std::map<std::pair<std::string, std::string>, Scored> merged;
        const auto merge = [&](std::vector<FileRow> rows, int bonus) {
            for (FileRow& row : rows) {
                if (!passesFilter(row, filter)) {
                    continue;
                }
                const int score = scoreAgainstComparable(row, comparableQuery) + bonus;
                auto key = std::make_pair(row.driveId, row.relativePath);
                auto found = merged.find(key);
                if (found == merged.end()) {
                    merged.emplace(std::move(key), Scored {std::move(row), score});
                } else if (score > found->second.score) {
                    found->second = Scored {std::move(row), score};
                }
            }
        };
        if (const std::optional<std::string> expression = ftsMatchQuery(trimmed)) {
            merge(ftsSearchUnlocked(catalog, *expression, filter), fullTextBonus);
        }
        merge(substringSearchUnlocked(catalog, trimmed, filter), 0);
        std::vector<Scored> result;
        result.reserve(merged.size());
        for (auto& entry : merged) {
            result.push_back(std::move(entry.second));
        }
        return result;
    });

    std::stable_sort(ranked.begin(), ranked.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) {
            return a.score > b.score;
        }
        if (a.row.reachable != b.row.reachable) {
            return a.row.reachable;
        }
        if (const int byName = Text::compareCaseInsensitive(a.row.fileName, b.row.fileName)) {
            return byName < 0;
        }
        return Text::compareCaseInsensitive(a.row.relativePath, b.row.relativePath) < 0;
    });
    const size_t count = static_cast<uint64_t>(limit) < ranked.size() ? static_cast<size_t>(limit) : ranked.size();
    std::vector<FileRow> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        rows.push_back(std::move(ranked[i].row));
    }
    return rows;
}

std::optional<std::string> ftsMatchQuery(std::string_view trimmedQuery)
{
    // Quotes and the full-text syntax characters become blanks, and so do the separators
    // that split a word: every byte replaced is ASCII, so UTF-8 stays intact.
    std::string text(trimmedQuery);
    for (char& c : text) {
        if (std::string_view("\"*():^-_./").find(c) != std::string_view::npos) {
            c = ' ';
        }
    }
    std::string expression;
    for (const std::string& piece : Text::splitAtWhiteSpace(text)) {
        const std::string word = Text::lettersAndNumbers(piece);
        if (!word.empty()) {
            expression += (expression.empty() ? "" : " ") + word + "*";
        }
    }
    return expression.empty() ? std::nullopt : std::optional(expression);
}

int relevanceScore(const FileRow& row, std::string_view trimmedQuery)
{
    return scoreAgainstComparable(row, comparable(trimmedQuery));
}

FileRow fileRow(const SQLiteStatement& statement)
{
    return FileRow {
        .driveId = statement.text(0),
        .relativePath = statement.text(1),
        .fileName = statement.text(2),
        .fileSize = statement.optionalInt64(3),
        .isDirectory = statement.int64(4) != 0,
        .lastSeen = statement.optionalText(5),
        .reachable = statement.int64(6) != 0,
        .mtime = statement.optionalReal(7),
    };
}

std::vector<FileRow> fileRows(SQLiteStatement& statement)
{
    std::vector<FileRow> rows;
    while (statement.nextRow()) {
        rows.push_back(fileRow(statement));
    }
    return rows;
}

std::string likeEscaped(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

} // namespace CatalogSearch
