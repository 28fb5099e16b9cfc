#include "Catalog/CatalogNameIndex.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Formats/Text.h"
#include "Platform/Process/Log.h"

#include <algorithm>
#include <set>
#include <vector>

namespace CatalogNameIndex {

namespace {

// Texts with more trigrams than this are looked up by some of them.
constexpr size_t manyTrigrams = 12;
// A text of more trigrams than this is looked up by its rarest few, and every row they
// propose is then tested against the text.
constexpr size_t fewTrigrams = 3;
// How many rows of each trigram are read to tell how common it is: a trigram in fewer is
// counted; of one in more, the rows are judged by how far into the table those reach.
constexpr int64_t rowsReadPerTrigram = 64;
// Testing a proposed row costs about what stepping over this many rows of a trigram in
// the index does: a trigram joins the lookup only when it saves more tests than that.
constexpr int64_t rowsSteppedPerRowTested = 64;
// Once the chosen trigrams propose fewer rows than this, no more join them.
constexpr int64_t fewProposedRows = 100;
constexpr size_t mostTrigramsUsed = 6;

// Contentless, without positions or sizes: the smallest index that can still tell which
// rows hold every trigram of a text. Contentless rows are removed by handing the index
// the text they were indexed with, which the triggers compute again from the old row.
constexpr std::string_view createTable = "CREATE VIRTUAL TABLE IF NOT EXISTS files_trigram USING fts5("
                                         "path_name, tokenize='trigram', content='', detail='none', columnsize=0);";

// The indexed text of a row: its path, which ends in its name for every row a walk
// records; other rows (a drive's root, rows of other programs) have the name added.
std::string indexedText(std::string_view row)
{
    const std::string r = std::string(row) + ".relative_path";
    const std::string n = std::string(row) + ".file_name";
    return "CASE WHEN " + r + " = " + n + " OR substr(" + r + ", -length(" + n + ") - 1) = '/' || " + n + " THEN " + r
        + " ELSE " + r + " || char(10) || " + n + " END";
}

// A large write leaves the index in a dozen segments (13 for a million rows), and every
// lookup of a trigram then seeks it in each: merged into one, the probes of a search
// cost about a third. The merge rewrites the whole index (some seconds for a million
// rows), so it follows only writes that make much of it.
constexpr std::string_view mergeIntoOneSegment = "INSERT INTO files_trigram(files_trigram) VALUES ('optimize');";

// Rows written since the last drain wait in files_trigram_pending, one plain b-tree row
// each: the full-text engine flushes its work at the end of every statement, so indexing
// a row per statement costs several times what a set-based fill of many rows does.
constexpr std::string_view createPending
    = "CREATE TABLE IF NOT EXISTS files_trigram_pending (row INTEGER PRIMARY KEY);";

std::string pend(std::string_view row)
{
    return "INSERT OR IGNORE INTO files_trigram_pending(row) VALUES (" + std::string(row) + ".rowid);";
}

// An indexed row leaves the index with the text it was indexed with; a pending one
// leaves the waiting list.
std::string unindex(std::string_view row)
{
    const std::string id = std::string(row) + ".rowid";
    return "INSERT INTO files_trigram(files_trigram, rowid, path_name) SELECT 'delete', " + id + ", "
        + indexedText(row) + " WHERE NOT EXISTS (SELECT 1 FROM files_trigram_pending WHERE row = " + id
        + "); DELETE FROM files_trigram_pending WHERE row = " + id + ";";
}

const std::vector<std::pair<std::string, std::string>>& triggers()
{
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"files_trigram_insert", "AFTER INSERT ON files BEGIN " + pend("NEW") + " END"},
        {"files_trigram_delete", "AFTER DELETE ON files BEGIN " + unindex("OLD") + " END"},
        {"files_trigram_update",
            "AFTER UPDATE OF relative_path, file_name ON files"
            " WHEN OLD.relative_path IS NOT NEW.relative_path OR OLD.file_name IS NOT NEW.file_name BEGIN "
                + unindex("OLD") + " " + pend("NEW") + " END"},
    };
    return all;
}

// The text the catalog file keeps for the trigger; nothing when there is none.
std::optional<std::string> triggerText(CatalogDatabase& catalog, const std::string& name)
{
    SQLiteStatement statement(
        catalog.currentConnection(), "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?;");
    statement.bind(1, name);
    return statement.nextRow() ? statement.optionalText(0) : std::nullopt;
}

} // namespace

void prepareUnlocked(CatalogDatabase& catalog)
{
    bool complete = catalog.metaFlag(completeFlag);
    const bool prepared = catalog.withSavepoint("files_trigram", [&] {
        if (!catalog.exec(createTable) || !catalog.exec(createPending)) {
            return false;
        }
        for (const auto& [name, body] : triggers()) {
            // As the file keeps it: the statement without its closing semicolon.
            const std::string wanted = "CREATE TRIGGER " + name + " " + body;
            const std::optional<std::string> kept = triggerText(catalog, name);
            if (kept == wanted) {
                continue;
            }
            // Rows written while a trigger was missing or different may be missing from
            // the index.
            complete = false;
            if ((kept && !catalog.exec("DROP TRIGGER " + name + ";")) || !catalog.exec(wanted + ";")) {
                return false;
            }
        }
        return complete || catalog.setMeta(completeFlag, "0");
    });
    if (!prepared) {
        return;
    }
    // Queued behind the open, so the catalog is usable while it runs; search goes
    // without the index until it is complete, and tests pending rows one by one.
    catalog.onWriteAsync([&catalog, complete] {
        if (complete) {
            drainPendingUnlocked(catalog);
        } else if (fillUnlocked(catalog)) {
            Log::stderrLine("[CatalogDB] Built the name index of the catalog");
        }
    });
}

bool fillUnlocked(CatalogDatabase& catalog)
{
    return catalog.withSavepoint("files_trigram_fill", [&] {
        return catalog.exec("INSERT INTO files_trigram(files_trigram) VALUES ('delete-all');")
            && catalog.exec("DELETE FROM files_trigram_pending;")
            && catalog.exec(
                "INSERT INTO files_trigram(rowid, path_name) SELECT f.rowid, " + indexedText("f") + " FROM files f;")
            && catalog.exec(std::string(mergeIntoOneSegment)) && catalog.setMeta(completeFlag, "1");
    });
}

bool drainPendingUnlocked(CatalogDatabase& catalog)
{
    int64_t pending = 0;
    int64_t lastRowid = 0;
    {
        SQLiteStatement sizes(catalog.currentConnection(),
            "SELECT (SELECT count(*) FROM files_trigram_pending), (SELECT max(rowid) FROM files);");
        if (sizes.nextRow()) {
            pending = sizes.int64(0);
            lastRowid = sizes.int64(1);
        }
    }
    // A drain that grows the index by a quarter or more (a drive's first scan) merges it
    // as the fill does; after smaller ones FTS5's own merging keeps it in a few segments.
    const bool grows = pending > 0 && pending * 4 >= lastRowid;
    return catalog.withSavepoint("files_trigram_drain", [&] {
        return catalog.exec("INSERT INTO files_trigram(rowid, path_name) SELECT f.rowid, " + indexedText("f")
                   + " FROM files_trigram_pending p JOIN files f ON f.rowid = p.row;")
            && catalog.exec("DELETE FROM files_trigram_pending;")
            && (!grows || catalog.exec(std::string(mergeIntoOneSegment)));
    });
}

bool isCompleteUnlocked(CatalogDatabase& catalog) { return catalog.metaFlag(completeFlag); }

namespace {

// The text's trigrams in order, each quoted for a MATCH; nothing for texts of fewer than
// 3 characters or invalid UTF-8.
std::optional<std::vector<std::string>> quotedTrigrams(std::string_view text)
{
    if (!Text::isValidUTF8(text)) {
        return std::nullopt;
    }
    std::vector<size_t> starts;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            starts.push_back(i);
        }
    }
    starts.push_back(text.size());
    if (starts.size() < 4) {
        return std::nullopt;
    }
    std::vector<std::string> trigrams;
    for (size_t i = 0; i + 3 < starts.size(); ++i) {
        std::string quoted = "\"";
        for (char c : text.substr(starts[i], starts[i + 3] - starts[i])) {
            quoted += c == '"' ? "\"\"" : std::string(1, c);
        }
        trigrams.push_back(quoted + "\"");
    }
    return trigrams;
}

// The trigrams joined by AND, each once.
std::string allOf(const std::vector<std::string>& trigrams)
{
    std::set<std::string_view> seen;
    std::string expression;
    for (const std::string& trigram : trigrams) {
        if (seen.emplace(trigram).second) {
            expression += (expression.empty() ? "" : " AND ") + trigram;
        }
    }
    return expression;
}

} // namespace

std::optional<std::string> matchExpression(std::string_view text)
{
    const auto trigrams = quotedTrigrams(text);
    if (!trigrams) {
        return std::nullopt;
    }
    // A long text's trigrams side by side (and its last one) already hold every character
    // of it, and find about the rows all of them would: every trigram more is one more
    // lookup in each of the index's segments.
    std::vector<std::string> chosen;
    for (size_t i = 0; i < trigrams->size(); i += trigrams->size() > manyTrigrams ? 3 : 1) {
        chosen.push_back((*trigrams)[i]);
    }
    if (chosen.back() != trigrams->back()) {
        chosen.push_back(trigrams->back());
    }
    return allOf(chosen);
}

std::optional<std::string> selectiveMatchExpressionUnlocked(CatalogDatabase& catalog, std::string_view text)
{
    const auto trigrams = quotedTrigrams(text);
    if (!trigrams || trigrams->size() <= fewTrigrams) {
        return matchExpression(text);
    }
    int64_t lastRowid = 0;
    {
        SQLiteStatement last(catalog.currentConnection(), "SELECT max(rowid) FROM files;");
        if (!last.nextRow() || (lastRowid = last.int64(0)) <= 0) {
            return matchExpression(text);
        }
    }
    // Every trigram is probed: the rare ones lie anywhere in a name ("0R8" of
    // "B022_C628_0720R8_001.R3D"), and a lookup by the common ones steps over every row
    // of each, which for a camera's card ("001", "R3D") is much of the catalog.
    SQLiteStatement probe(
        catalog.currentConnection(), "SELECT rowid FROM files_trigram WHERE files_trigram MATCH ? LIMIT ?;");
    struct Probed {
        double rows;
        size_t position;
        const std::string* trigram;
    };
    std::vector<Probed> probed;
    std::set<std::string_view> seen;
    for (size_t position = 0; position < trigrams->size(); ++position) {
        const std::string& trigram = (*trigrams)[position];
        if (!seen.emplace(trigram).second) {
            continue;
        }
        probe.reset();
        probe.bind(1, trigram).bind(2, rowsReadPerTrigram);
        int64_t rows = 0;
        int64_t reached = 0;
        while (probe.nextRow()) {
            ++rows;
            reached = probe.int64(0);
        }
        // Taken to lie spread over the table as evenly as its first rows do.
        const double estimate = rows < rowsReadPerTrigram || reached <= 0
            ? static_cast<double>(rows)
            : static_cast<double>(rows) * static_cast<double>(lastRowid) / static_cast<double>(reached);
        probed.push_back({estimate, position, &trigram});
    }
    std::stable_sort(probed.begin(), probed.end(), [](const Probed& a, const Probed& b) { return a.rows < b.rows; });

    // The rarest first; then, while they propose many rows, the rarest of those that
    // share no character with the chosen ones (trigrams of one stretch of a name lie in
    // the same rows), else of the others, as long as stepping over its rows costs less
    // than testing the rows proposed.
    std::vector<const Probed*> chosen {&probed.front()};
    const auto expression = [&] {
        std::vector<std::string> texts;
        for (const Probed* trigram : chosen) {
            texts.push_back(*trigram->trigram);
        }
        return allOf(texts);
    };
    const auto isChosen = [&](const Probed& p) { return std::find(chosen.begin(), chosen.end(), &p) != chosen.end(); };
    const auto apart = [&](const Probed& p) {
        return std::all_of(chosen.begin(), chosen.end(), [&](const Probed* c) {
            return p.position + 3 <= c->position || c->position + 3 <= p.position;
        });
    };
    SQLiteStatement count(catalog.currentConnection(),
        "SELECT count(*) FROM (SELECT 1 FROM files_trigram WHERE files_trigram MATCH ? LIMIT ?);");
    for (double proposed = probed.front().rows; proposed >= fewProposedRows && chosen.size() < mostTrigramsUsed;) {
        auto next = std::find_if(probed.begin(), probed.end(), [&](const Probed& p) { return !isChosen(p) && apart(p); });
        if (next == probed.end()) {
            next = std::find_if(probed.begin(), probed.end(), [&](const Probed& p) { return !isChosen(p); });
        }
        if (next == probed.end() || next->rows > proposed * rowsSteppedPerRowTested) {
            break;
        }
        chosen.push_back(&*next);
        count.reset();
        count.bind(1, expression()).bind(2, fewProposedRows);
        if (!count.nextRow()) {
            break;
        }
        proposed = static_cast<double>(count.int64(0));
    }
    return expression();
}

} // namespace CatalogNameIndex
