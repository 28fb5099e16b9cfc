#include "Catalog/CatalogFullTextRanking.h"

#include "Catalog/CatalogFullTextApi.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string_view>

namespace CatalogFullTextRanking {

namespace {

// An auxiliary function of files_fts on the connection: for each row it records what
// bm25 scores it by, into the Collector its second argument points at.
constexpr const char* functionName = "orvo_bm25_inputs";
constexpr const char* collectorType = "CatalogFullTextRanking.Collector";

constexpr std::string_view collectSQL
    = "SELECT orvo_bm25_inputs(files_fts, ?2) FROM files_fts WHERE files_fts MATCH ?1;";

// A match this many rows past the size row read last is found by a new lookup rather
// than by reading on.
constexpr int64_t rowsReadOn = 64;

// SQLite's variable-length integer, as FTS5 writes each column's token count.
bool readVarint(const unsigned char*& at, const unsigned char* end, uint64_t& value)
{
    value = 0;
    for (int i = 0; i < 9 && at < end; ++i) {
        const unsigned char byte = *at++;
        if (i == 8) {
            value = (value << 8) | byte;
            return true;
        }
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80)) {
            return true;
        }
    }
    return false;
}

// files_fts_docsize read forward in rowid order, as the matches come.
class TokenCounts {
public:
    explicit TokenCounts(sqlite3* connection)
    {
        if (sqlite3_prepare_v2(connection, "SELECT id, sz FROM files_fts_docsize WHERE id >= ?;", -1, &statement_,
                nullptr)
            != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~TokenCounts() { sqlite3_finalize(statement_); }
    TokenCounts(const TokenCounts&) = delete;
    TokenCounts& operator=(const TokenCounts&) = delete;

    // The row's tokens over all columns, as xColumnSize(-1) gives them; nothing when the
    // row has no sizes.
    std::optional<int64_t> of(int64_t rowid)
    {
        if (!statement_) {
            return std::nullopt;
        }
        if (!positioned_ || current_ > rowid || rowid - current_ > rowsReadOn) {
            sqlite3_reset(statement_);
            sqlite3_bind_int64(statement_, 1, rowid);
            positioned_ = true;
            step();
        }
        while (atRow_ && current_ < rowid) {
            step();
        }
        if (!atRow_ || current_ != rowid) {
            return std::nullopt;
        }
        const auto* at = static_cast<const unsigned char*>(sqlite3_column_blob(statement_, 1));
        const unsigned char* end = at + sqlite3_column_bytes(statement_, 1);
        int64_t tokens = 0;
        while (at < end) {
            uint64_t column = 0;
            if (!readVarint(at, end, column)) {
                return std::nullopt;
            }
            tokens += static_cast<int32_t>(column);
        }
        return tokens;
    }

private:
    void step()
    {
        atRow_ = sqlite3_step(statement_) == SQLITE_ROW;
        current_ = atRow_ ? sqlite3_column_int64(statement_, 0) : 0;
    }

    sqlite3_stmt* statement_ = nullptr;
    bool positioned_ = false;
    bool atRow_ = false;
    int64_t current_ = 0;
};

// Everything bm25 scores the matching rows by: the table's row and token totals, each
// phrase's rows, and each matching row's rowid, token count and phrase frequencies.
struct Collector {
    explicit Collector(sqlite3* connection)
        : tokenCounts(connection)
    {
    }
    TokenCounts tokenCounts;
    // Set for a statement that only counts each phrase's rows, at its first match.
    bool countsPhraseRows = false;
    int phrases = -1;
    sqlite3_int64 tableRows = 0;
    sqlite3_int64 tableTokens = 0;
    // Empty when the rows of every phrase weigh alike: one phrase, whose rows are the
    // matching rows, or phrases in more than half the table each.
    std::vector<int64_t> phraseRows;
    std::vector<int64_t> rowids;
    std::vector<int64_t> tokens;
    std::vector<double> frequencies; // `phrases` a row
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* rows)
{
    ++*static_cast<int64_t*>(rows);
    return SQLITE_OK;
}

// Each phrase's rows, which bm25 counts with a pass of the index of its own.
int countPhraseRows(const Fts5ExtensionApi* api, Fts5Context* fts, Collector& collector)
{
    collector.phraseRows.assign(static_cast<size_t>(api->xPhraseCount(fts)), 0);
    int result = SQLITE_OK;
    for (size_t i = 0; result == SQLITE_OK && i < collector.phraseRows.size(); ++i) {
        result = api->xQueryPhrase(fts, static_cast<int>(i), &collector.phraseRows[i], countRow);
    }
    return result;
}

// The row's phrase frequencies, as bm25 adds its instances up, and its token count.
int collectFrequencies(const Fts5ExtensionApi* api, Fts5Context* fts, Collector& collector)
{
    const size_t first = collector.frequencies.size();
    collector.frequencies.resize(first + static_cast<size_t>(collector.phrases), 0.0);
    int instances = 0;
    int result = api->xInstCount(fts, &instances);
    for (int i = 0; result == SQLITE_OK && i < instances; ++i) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        result = api->xInst(fts, i, &phrase, &column, &offset);
        if (result == SQLITE_OK) {
            collector.frequencies[first + static_cast<size_t>(phrase)] += 1.0;
        }
    }
    const int64_t rowid = api->xRowid(fts);
    const std::optional<int64_t> tokens = collector.tokenCounts.of(rowid);
    if (result == SQLITE_OK && !tokens) {
        result = SQLITE_CORRUPT_VTAB;
    }
    if (result == SQLITE_OK) {
        collector.rowids.push_back(rowid);
        collector.tokens.push_back(*tokens);
    }
    return result;
}

void collectRow(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int count,
    sqlite3_value** values)
{
    auto* collector = count == 1 ? static_cast<Collector*>(sqlite3_value_pointer(values[0], collectorType)) : nullptr;
    if (!collector) {
        sqlite3_result_error(context, "orvo_bm25_inputs needs its collector", -1);
        return;
    }
    int result = SQLITE_OK;
    if (collector->countsPhraseRows) {
        result = countPhraseRows(api, fts, *collector);
    } else {
        if (collector->phrases < 0) {
            // What fts5Bm25GetData reads once a statement.
            collector->phrases = api->xPhraseCount(fts);
            result = api->xRowCount(fts, &collector->tableRows);
            if (result == SQLITE_OK) {
                result = api->xColumnTotalSize(fts, -1, &collector->tableTokens);
            }
        }
        result = result == SQLITE_OK ? collectFrequencies(api, fts, *collector) : result;
    }
    if (result != SQLITE_OK) {
        sqlite3_result_error_code(context, result);
        return;
    }
    sqlite3_result_null(context);
}

// The function is the connection's from its first use on.
bool prepareCollect(sqlite3* connection, sqlite3_stmt*& statement)
{
    const auto prepare = [&] {
        return sqlite3_prepare_v2(connection, collectSQL.data(), static_cast<int>(collectSQL.size()), &statement,
                   nullptr)
            == SQLITE_OK;
    };
    if (prepare()) {
        return true;
    }
    // Registered once: a statement failing for another reason must not add it again.
    if (std::string_view(sqlite3_errmsg(connection)).find("no such function") == std::string_view::npos) {
        return false;
    }
    fts5_api* api = CatalogFullTextApi::of(connection);
    return api && api->xCreateFunction(api, functionName, nullptr, collectRow, nullptr) == SQLITE_OK && prepare();
}

// bm25's inverse document frequency of a phrase in `hits` rows, before it gives every
// phrase in half the table or more its least weight.
double unboundedInverseFrequency(const Collector& collector, int64_t hits)
{
    return std::log((collector.tableRows - hits + 0.5) / (hits + 0.5));
}

double inverseFrequency(const Collector& collector, int64_t hits)
{
    double idf = unboundedInverseFrequency(collector, hits);
    if (idf <= 0.0) {
        idf = 1e-6;
    }
    return idf;
}

// bm25's score of every collected row, computed as fts5Bm25Function does, operation for
// operation, so that equal inputs give equal doubles and ties stay ties.
std::vector<double> scores(const Collector& collector)
{
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    const auto phrases = static_cast<size_t>(collector.phrases);
    const double averageTokens = static_cast<double>(collector.tableTokens) / static_cast<double>(collector.tableRows);
    std::vector<double> inverseFrequencies;
    for (size_t i = 0; i < phrases; ++i) {
        inverseFrequencies.push_back(inverseFrequency(collector,
            collector.phraseRows.empty() ? static_cast<int64_t>(collector.rowids.size()) : collector.phraseRows[i]));
    }
    std::vector<double> result;
    result.reserve(collector.rowids.size());
    for (size_t row = 0; row < collector.rowids.size(); ++row) {
        const auto D = static_cast<double>(collector.tokens[row]);
        double score = 0.0;
        for (size_t i = 0; i < phrases; ++i) {
            const double frequency = collector.frequencies[row * phrases + i];
            score += inverseFrequencies[i]
                * ((frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * D / averageTokens)));
        }
        result.push_back(-1.0 * score);
    }
    return result;
}

bool frequenciesAlike(const Collector& collector)
{
    const auto phrases = static_cast<ptrdiff_t>(collector.phrases);
    const auto first = collector.frequencies.begin();
    for (auto row = first + phrases; row < collector.frequencies.end(); row += phrases) {
        if (!std::equal(row, row + phrases, first)) {
            return false;
        }
    }
    return true;
}

// Runs the collecting statement over the expression's matches, its first only when
// `countsPhraseRows`; false on an error.
bool collect(sqlite3* connection, const std::string& expression, Collector& collector)
{
    sqlite3_stmt* statement = nullptr;
    if (!prepareCollect(connection, statement)) {
        sqlite3_finalize(statement);
        return false;
    }
    sqlite3_bind_text(statement, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_STATIC);
    sqlite3_bind_pointer(statement, 2, &collector, collectorType, nullptr);
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW && !collector.countsPhraseRows) {
    }
    sqlite3_finalize(statement);
    return result == SQLITE_DONE || (result == SQLITE_ROW && collector.countsPhraseRows);
}

} // namespace

std::optional<std::vector<int64_t>> bestRowids(sqlite3* connection, const std::string& expression, int64_t count)
{
    Collector collector(connection);
    if (!collect(connection, expression, collector)) {
        return std::nullopt;
    }
    if (collector.rowids.empty()) {
        // The function never ran: there are no totals to score by.
        return std::vector<int64_t> {};
    }
    // Every phrase is in at least the rows that hold them all: when those are enough for
    // bm25's least weight, every phrase has it, and counting each one's rows, a pass of
    // the index apiece, changes nothing. Nor does it when every row holds each phrase
    // as often as every other row: a row's score then falls as its token count grows,
    // whatever each phrase weighs.
    const bool weighAlike = collector.phrases == 1
        || unboundedInverseFrequency(collector, static_cast<int64_t>(collector.rowids.size())) <= 0.0
        || frequenciesAlike(collector);
    if (!weighAlike) {
        collector.countsPhraseRows = true;
        // Empty when another program removed every match between the two statements.
        if (!collect(connection, expression, collector) || collector.phraseRows.empty()) {
            return std::nullopt;
        }
    }

    const std::vector<double> score = scores(collector);
    std::vector<size_t> order(collector.rowids.size());
    std::iota(order.begin(), order.end(), size_t {0});
    const auto best = order.begin() + static_cast<ptrdiff_t>(std::clamp<int64_t>(count, 0, int64_t(order.size())));
    std::partial_sort(order.begin(), best, order.end(), [&](size_t a, size_t b) {
        return score[a] != score[b] ? score[a] < score[b] : collector.rowids[a] < collector.rowids[b];
    });
    std::vector<int64_t> rowids;
    rowids.reserve(static_cast<size_t>(best - order.begin()));
    for (auto at = order.begin(); at != best; ++at) {
        rowids.push_back(collector.rowids[*at]);
    }
    return rowids;
}

} // namespace CatalogFullTextRanking
