#include "Catalog/SQLiteStatementCache.h"

#include <sqlite3.h>

SQLiteStatementCache::~SQLiteStatementCache()
{
    for (auto& [sql, statement] : kept_) {
        sqlite3_finalize(statement);
    }
}

sqlite3_stmt* SQLiteStatementCache::take(std::string_view sql)
{
    if (auto found = kept_.find(sql); found != kept_.end()) {
        sqlite3_stmt* statement = found->second;
        kept_.erase(found);
        return statement;
    }
    sqlite3_stmt* statement = nullptr;
    if (!connection_
        || sqlite3_prepare_v3(
               connection_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
            != SQLITE_OK) {
        sqlite3_finalize(statement);
        return nullptr;
    }
    return statement;
}

void SQLiteStatementCache::giveBack(std::string_view sql, sqlite3_stmt* statement)
{
    if (!statement) {
        return;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    auto [slot, inserted] = kept_.try_emplace(std::string(sql), statement);
    if (!inserted) {
        sqlite3_finalize(statement); // a nested use of the same text: one copy is enough
    }
}
