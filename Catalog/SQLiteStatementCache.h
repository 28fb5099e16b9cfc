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

    // Where a taken statement goes back to: its text's slot in the cache, or nowhere
    // (finalized) when the slot already holds one.
    struct Loan {
        sqlite3_stmt* statement = nullptr;
        sqlite3_stmt** slot = nullptr;
    };

    // A kept statement for the text, or a newly prepared one; no statement when it does
    // not prepare. It is the caller's until handed back. Once a text has a slot, neither
    // call allocates: a scan borrows its statements once per item.
    Loan take(std::string_view sql);
    // Resets and unbinds the statement and keeps it for the next take() of its text.
    static void giveBack(const Loan& loan);

private:
    sqlite3* connection_;
    // Null while the statement is lent out; a slot, once made, stays.
    std::map<std::string, sqlite3_stmt*, std::less<>> kept_;
};
