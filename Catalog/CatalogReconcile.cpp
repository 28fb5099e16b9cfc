#include "Catalog/CatalogReconcile.h"

#include "Catalog/CatalogDatabase.h"
#include "Catalog/SQLiteStatement.h"

#include <sqlite3.h>

namespace CatalogReconcile {

std::optional<std::map<std::string, KnownRow>> rowsBelow(
    CatalogDatabase& catalog, std::string_view driveId, std::string_view folder)
{
    return catalog.onRead([&]() -> std::optional<std::map<std::string, KnownRow>> {
        std::map<std::string, KnownRow> rows;
        // A range of the primary key in place of LIKE: no escaping, and the index serves
        // it. "0" is the character after "/".
        const std::string from = folder.empty() ? std::string() : std::string(folder) + "/";
        const std::string to = folder.empty() ? std::string("\xff") : std::string(folder) + "0";
        SQLiteStatement statement(catalog.currentConnection(),
            "SELECT relative_path, file_size, mtime, is_directory FROM files"
            " WHERE drive_id = ? AND relative_path >= ? AND relative_path < ? AND relative_path <> '.';");
        statement.bind(1, driveId).bind(2, from).bind(3, to);
        int result;
        while ((result = statement.step()) == SQLITE_ROW) {
            rows.emplace(statement.text(0),
                KnownRow{statement.optionalInt64(1), statement.optionalReal(2), statement.int64(3) != 0});
        }
        if (result != SQLITE_DONE) {
            return std::nullopt;
        }
        return rows;
    });
}

void removeRows(CatalogDatabase& catalog, std::string_view driveId, const std::vector<std::string>& relativePaths)
{
    if (relativePaths.empty()) {
        return;
    }
    catalog.onWrite([&] {
        catalog.withSavepoint("remove_rows", [&] {
            for (const char* sql : {"DELETE FROM files_fts WHERE drive_id = ? AND relative_path = ?;",
                     "DELETE FROM file_media WHERE drive_id = ? AND relative_path = ?;",
                     "DELETE FROM files WHERE drive_id = ? AND relative_path = ?;"}) {
                SQLiteStatement statement(catalog.currentConnection(), sql);
                for (const auto& path : relativePaths) {
                    statement.reset();
                    statement.bind(1, driveId).bind(2, path);
                    if (!statement.run()) {
                        return false;
                    }
                }
            }
            return true;
        });
    });
}

} // namespace CatalogReconcile
