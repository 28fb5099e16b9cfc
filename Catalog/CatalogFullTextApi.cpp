#include "Catalog/CatalogFullTextApi.h"

#include <sqlite3.h>

namespace CatalogFullTextApi {

fts5_api* of(sqlite3* connection)
{
    // FTS5 hands its interface out only through a pointer bound to "SELECT fts5(?)".
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "SELECT fts5(?1);", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, &api, "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

} // namespace CatalogFullTextApi
