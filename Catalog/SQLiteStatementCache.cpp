/*
 * Lends out prepared statements by their SQL text and takes them back for reuse. A slot is null
 * while its statement is out, so a statement is never lent twice at once. Loans must come back
 * before the cache is destroyed, because giveBack writes into its slots.
 */
#include "Catalog/SQLiteStatementCache.h"

#include "Catalog/SQLiteStatement.h"

#include <sqlite3.h>

#include <utility>

SQLiteStatementCache::~SQLiteStatementCache()
{
    for (auto& [sql, statement] : kept_) {
        sqlite3_finalize(statement);
    }
}

SQLiteStatementCache::Loan SQLiteStatementCache::take(std::string_view sql)
{
    auto slot = kept_.find(sql);
    if (slot == kept_.end()) {
        // The slot stays even if preparing fails; the next take() then tries again.
        slot = kept_.emplace(std::string(sql), nullptr).first;
    }
    if (slot->second) {
        // Map nodes do not move, so the slot's address holds while others are added.
        return {std::exchange(slot->second, nullptr), &slot->second};
    }
    sqlite3_stmt* statement = nullptr;
    if (!connection_
        || sqlite3_prepare_v3(
               connection_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
            != SQLITE_OK) {
        sqlite3_finalize(statement);
        if (connection_) {
            SQLiteStatement::reportFailure(connection_);
        }
        return {};
    }
    return {statement, &slot->second};
}

void SQLiteStatementCache::giveBack(const Loan& loan)
{
    if (!loan.statement) {
        return;
    }
    if (*loan.slot) {
        sqlite3_finalize(loan.statement); // a nested use of the same text: one copy is enough
        return;
    }
    sqlite3_reset(loan.statement);
    // A reset keeps bindings, and an uncopied one would still point at the borrower's text.
    sqlite3_clear_bindings(loan.statement);
    *loan.slot = loan.statement;
}
