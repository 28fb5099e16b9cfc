// Statements kept prepared on one connection, for the writes a scan repeats for every
// item it records: preparing costs several times what running them does.
#pragma once

#include <map>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class SQLiteStatementCache {
public:
    explicit SQLiteStatementCache(sqlite3* connection)
        : connection_(connection)
    {
    }
    // Finalizes every kept statement; the connection must still be open.
    ~SQLiteStatementCache();
    SQLiteStatementCache(const SQLiteStatementCache&) = delete;
    SQLiteStatementCache& operator=(const SQLiteStatementCache&) = delete;

    sqlite3* connection() const { return connection_; }

    // A kept statement for the text, or a newly prepared one; null when it does not
    // prepare. It is the caller's until handed back.
    sqlite3_stmt* take(std::string_view sql);
    // Resets and unbinds the statement and keeps it for the next take() of its text.
    void giveBack(std::string_view sql, sqlite3_stmt* statement);

private:
    sqlite3* connection_;
    std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
};
