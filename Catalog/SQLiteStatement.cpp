/*
 * Wraps one SQLite statement from preparing through binding and stepping to reading columns, and
 * passes failures to a watcher registered for the connection. A statement is either prepared here
 * and finalized at the end, or borrowed from a cache and given back. Failed preparation leaves a
 * null handle that every later call checks, so callers need no test of their own. The watchers sit
 * in one process-wide map under a mutex, because statements may fail on different threads.
 */
#include "Catalog/SQLiteStatement.h"

#include "Catalog/SQLiteStatementCache.h"

#include <sqlite3.h>

#include <map>
#include <mutex>

namespace {

// Keyed by the connection's address, which a later connection may get again; an entry left behind
// after closing would then receive a stranger's failures.
struct Watchers {
    std::mutex lock;
    std::map<sqlite3*, std::function<void(int)>> byConnection;
};

// Never destroyed: the process's catalog works on its queues until the process is gone.
Watchers& watchers()
{
    static auto* all = new Watchers;
    return *all;
}

} // namespace

void SQLiteStatement::reportFailure(sqlite3* connection)
{
    // Copied under the lock and called after it is released. The mutex is not recursive, so a
    // watcher that runs a failing statement or changes the watch would otherwise deadlock.
    std::function<void(int)> watcher;
    {
        const std::lock_guard guard(watchers().lock);
        const auto found = watchers().byConnection.find(connection);
        if (found == watchers().byConnection.end()) {
            return;
        }
        watcher = found->second;
    }
    // The code belongs to the connection's latest call, so it must be read before anything else
    // runs on the connection. The extended form tells more: a failed read is 266 where the plain
    // code is just 10, an I/O error.
    watcher(sqlite3_extended_errcode(connection));
}

void SQLiteStatement::watchFailures(sqlite3* connection, std::function<void(int code)> watcher)
{
    const std::lock_guard guard(watchers().lock);
    if (watcher) {
        watchers().byConnection[connection] = std::move(watcher);
    } else {
        watchers().byConnection.erase(connection);
    }
}

SQLiteStatement::SQLiteStatement(sqlite3* connection, std::string_view sql)
{
    if (!connection) {
        return;
    }
    // The length is passed in bytes, so the text needs no terminating zero.
    if (sqlite3_prepare_v2(connection, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        reportFailure(connection);
    }
}

SQLiteStatement::SQLiteStatement(SQLiteStatementCache& cache, std::string_view sql)
{
    // A loan that failed has neither statement nor slot; the destructor then finalizes null, which
    // SQLite ignores.
    const SQLiteStatementCache::Loan loan = cache.take(sql);
    statement_ = loan.statement;
    cacheSlot_ = loan.slot;
}

SQLiteStatement::~SQLiteStatement()
{
    if (cacheSlot_) {
        SQLiteStatementCache::giveBack({statement_, cacheSlot_});
    } else {
        sqlite3_finalize(statement_);
    }
}

SQLiteStatement& SQLiteStatement::bind(int index, std::string_view text)
{
    if (statement_) {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's string may go away
        // before the step.
        sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    return *this;
}

SQLiteStatement& SQLiteStatement::bindUncopied(int index, std::string_view text)
{
    if (statement_) {
        sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, int64_t value)
{
    if (statement_) {
        sqlite3_bind_int64(statement_, index, value);
    }
    return *this;
}

SQLiteStatement& SQLiteStatement::bind(int index, double value)
{
    if (statement_) {
        sqlite3_bind_double(statement_, index, value);
    }
    return *this;
}

SQLiteStatement& SQLiteStatement::bindNull(int index)
{
    if (statement_) {
        sqlite3_bind_null(statement_, index);
    }
    return *this;
}

int SQLiteStatement::step()
{
    if (!statement_) {
        // Not reported here, since the failed preparation already was.
        return SQLITE_MISUSE;
    }
    const int result = sqlite3_step(statement_);
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        reportFailure(sqlite3_db_handle(statement_));
    }
    return result;
}

bool SQLiteStatement::nextRow() { return step() == SQLITE_ROW; }

bool SQLiteStatement::run()
{
    int result;
    // Rows are read and dropped, so a statement that returns some still runs to its end.
    while ((result = step()) == SQLITE_ROW) {
    }
    return result == SQLITE_DONE;
}

void SQLiteStatement::reset()
{
    if (statement_) {
        sqlite3_reset(statement_);
    }
}

bool SQLiteStatement::isNull(int column) const
{
    // A statement that did not prepare reads as NULL in every column, which gives the optional
    // readers their absent value and text() its empty string.
    return !statement_ || sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string SQLiteStatement::text(int column) const
{
    if (isNull(column)) {
        return {};
    }
    // The text must be fetched before its size, because fetching may convert the value and change
    // its byte count. Using that count keeps embedded zero bytes.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> SQLiteStatement::optionalText(int column) const
{
    return isNull(column) ? std::nullopt : std::optional(text(column));
}

int64_t SQLiteStatement::int64(int column) const { return statement_ ? sqlite3_column_int64(statement_, column) : 0; }

std::optional<int64_t> SQLiteStatement::optionalInt64(int column) const
{
    return isNull(column) ? std::nullopt : std::optional(int64(column));
}

double SQLiteStatement::real(int column) const { return statement_ ? sqlite3_column_double(statement_, column) : 0; }

std::optional<double> SQLiteStatement::optionalReal(int column) const
{
    return isNull(column) ? std::nullopt : std::optional(real(column));
}
