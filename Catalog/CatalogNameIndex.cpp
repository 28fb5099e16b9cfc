#include "Catalog/CatalogNameIndex.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/SQLiteStatement.h"
#include "Platform/Log.h"
#include "Platform/Text.h"

#include <set>
#include <vector>

namespace CatalogNameIndex {

namespace {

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

std::string insertOf(std::string_view row)
{
    return "INSERT INTO files_trigram(rowid, path_name) VALUES (" + std::string(row) + ".rowid, " + indexedText(row)
        + ");";
}

std::string deleteOf(std::string_view row)
{
    return "INSERT INTO files_trigram(files_trigram, rowid, path_name) VALUES ('delete', " + std::string(row)
        + ".rowid, " + indexedText(row) + ");";
}

const std::vector<std::pair<std::string, std::string>>& triggers()
{
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"files_trigram_insert", "AFTER INSERT ON files BEGIN " + insertOf("NEW") + " END;"},
        {"files_trigram_delete", "AFTER DELETE ON files BEGIN " + deleteOf("OLD") + " END;"},
        {"files_trigram_update",
            "AFTER UPDATE OF relative_path, file_name ON files"
            " WHEN OLD.relative_path IS NOT NEW.relative_path OR OLD.file_name IS NOT NEW.file_name BEGIN "
                + deleteOf("OLD") + " " + insertOf("NEW") + " END;"},
    };
    return all;
}

bool triggerExists(CatalogDatabase& catalog, const std::string& name)
{
    SQLiteStatement statement(
        catalog.currentConnection(), "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?;");
    statement.bind(1, name);
    return statement.nextRow();
}

} // namespace

void prepareUnlocked(CatalogDatabase& catalog)
{
    bool complete = catalog.metaFlag(completeFlag);
    const bool prepared = catalog.withSavepoint("files_trigram", [&] {
        if (!catalog.exec(createTable)) {
            return false;
        }
        for (const auto& [name, body] : triggers()) {
            if (triggerExists(catalog, name)) {
                continue;
            }
            // Rows written while a trigger was missing may be missing from the index.
            complete = false;
            if (!catalog.exec("CREATE TRIGGER " + name + " " + body)) {
                return false;
            }
        }
        return complete || catalog.setMeta(completeFlag, "0");
    });
    if (prepared && !complete) {
        // Queued behind the open, so the catalog is usable while it runs; search goes
        // without the index until it is done.
        catalog.onWriteAsync([&catalog] {
            if (fillUnlocked(catalog)) {
                Log::stderrLine("[CatalogDB] Built the name index of the catalog");
            }
        });
    }
}

bool fillUnlocked(CatalogDatabase& catalog)
{
    return catalog.withSavepoint("files_trigram_fill", [&] {
        return catalog.exec("INSERT INTO files_trigram(files_trigram) VALUES ('delete-all');")
            && catalog.exec(
                "INSERT INTO files_trigram(rowid, path_name) SELECT f.rowid, " + indexedText("f") + " FROM files f;")
            && catalog.setMeta(completeFlag, "1");
    });
}

bool isCompleteUnlocked(CatalogDatabase& catalog) { return catalog.metaFlag(completeFlag); }

std::optional<std::string> matchExpression(std::string_view text)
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
    std::set<std::string> seen;
    std::string expression;
    for (size_t i = 0; i + 3 < starts.size(); ++i) {
        const std::string_view trigram = text.substr(starts[i], starts[i + 3] - starts[i]);
        if (!seen.emplace(trigram).second) {
            continue;
        }
        std::string quoted = "\"";
        for (char c : trigram) {
            quoted += c == '"' ? "\"\"" : std::string(1, c);
        }
        expression += (expression.empty() ? "" : " AND ") + quoted + "\"";
    }
    return expression;
}

} // namespace CatalogNameIndex
