// One prepared statement on a catalog connection, finalized when it goes out of scope.
// A statement that fails to prepare is inert: binds do nothing and step() yields no row,
// which is how catalog reads turn a bad statement into an empty result.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class SQLiteStatementCache;
struct sqlite3;
struct sqlite3_stmt;

class SQLiteStatement {
public:
    SQLiteStatement(sqlite3* connection, std::string_view sql);
    // Borrows the statement from the cache, and hands it back instead of finalizing it.
    SQLiteStatement(SQLiteStatementCache& cache, std::string_view sql);
    ~SQLiteStatement();
    SQLiteStatement(const SQLiteStatement&) = delete;
    SQLiteStatement& operator=(const SQLiteStatement&) = delete;

    bool prepared() const { return statement_ != nullptr; }

    // Tells the owner of a connection of every statement on it that fails to prepare or
    // to step, with SQLite's extended result code: a failure the statement's caller only
    // sees as an empty result may say that the file itself went bad. One watcher per
    // connection; an empty one ends the watch, which must happen before the connection
    // closes. The watcher runs on the thread of the failed statement.
    static void watchFailures(sqlite3* connection, std::function<void(int code)> watcher);
    // Tells the connection's watcher of the failure the connection just met.
    static void reportFailure(sqlite3* connection);

    // Parameters count from 1, as in SQLite.
    SQLiteStatement& bind(int index, std::string_view text);
    SQLiteStatement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    SQLiteStatement& bind(int index, int64_t value);
    SQLiteStatement& bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    SQLiteStatement& bind(int index, double value);
    SQLiteStatement& bindNull(int index);
    // Without a copy: the text must stay as it is until the statement is reset (handed
    // back to its cache, or destroyed) or the parameter bound again.
    SQLiteStatement& bindUncopied(int index, std::string_view text);
    SQLiteStatement& bindUncopied(int index, const std::optional<std::string>& text)
    {
        return text ? bindUncopied(index, std::string_view(*text)) : bindNull(index);
    }
    template <class T>
    SQLiteStatement& bind(int index, const std::optional<T>& value)
    {
        return value ? bind(index, *value) : bindNull(index);
    }

    // SQLite's result code of one step; SQLITE_MISUSE for a statement that did not prepare.
    int step();
    // Steps and tells whether a row came back.
    bool nextRow();
    // Steps to the end; true when the statement completed without error.
    bool run();
    void reset();

    bool isNull(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    int64_t int64(int column) const;
    std::optional<int64_t> optionalInt64(int column) const;
    double real(int column) const;
    std::optional<double> optionalReal(int column) const;

private:
    sqlite3_stmt* statement_ = nullptr;
    // Where a borrowed statement goes back to; null for one of its own.
    sqlite3_stmt** cacheSlot_ = nullptr;
};
