// A private PostgreSQL 15 server for one test: a fresh cluster in a temporary folder,
// listening on a free port on 127.0.0.1 (password logins, SCRAM) and on a Unix socket
// in that folder (the postgres superuser, no password). Stopped and removed with the
// object. PostgreSQL refuses to run as root, so as root the server runs as the
// "postgres" user.
#pragma once

#include "Platform/Process/Subprocess.h"
#include "TestSupport/TemporaryDirectory.h"

#include <string>

class TemporaryPostgres {
public:
    // Whether the server programs are installed.
    static bool available();

    // Throws std::runtime_error when the cluster cannot be made or started.
    TemporaryPostgres();
    ~TemporaryPostgres();
    TemporaryPostgres(const TemporaryPostgres&) = delete;
    TemporaryPostgres& operator=(const TemporaryPostgres&) = delete;

    int port() const { return port_; }
    const std::string& socketDirectory() const { return socketDirectory_; }

    // Runs a script through psql as the superuser, stopping at the first error, with the
    // rows printed unaligned and bare (-X -q -A -t): one row a line.
    Subprocess::Result psql(const std::string& script, const std::string& database = "postgres") const;

    // A role that logs in with the password over TCP, owning a database of its name.
    // The names and the password are a test's own (no quoting beyond the plain form).
    void addLogin(const std::string& role, const std::string& password) const;

    // What the server wrote to its log so far.
    std::string serverLog() const;

private:
    TemporaryDirectory folder_;
    std::string dataDirectory_;
    std::string socketDirectory_;
    int port_ = 0;
    bool started_ = false;
};
