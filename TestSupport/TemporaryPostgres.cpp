/*
 * Drives a PostgreSQL cluster entirely through child processes: initdb creates it, pg_ctl starts
 * and stops it, and psql runs the scripts. The constructor must first make the folders and, as
 * root, give them to the server's user, because initdb and the server then run as that user.
 * addLogin builds on psql(), which connects through the socket folder and port chosen at
 * construction.
 */
#include "TestSupport/TemporaryPostgres.h"

#include "Platform/Files/Files.h"
#include "TestSupport/FreePort.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

const std::string binaries = "/usr/lib/postgresql/15/bin/";

// The server's programs run as "postgres" when we are root.
std::vector<std::string> asServerUser(std::vector<std::string> argv)
{
    // Only root can switch user with runuser; anyone else runs the server under their own account.
    if (geteuid() != 0) return argv;
    argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    return argv;
}

} // namespace

bool TemporaryPostgres::available()
{
    return access((binaries + "initdb").c_str(), X_OK) == 0 && access((binaries + "pg_ctl").c_str(), X_OK) == 0;
}

TemporaryPostgres::TemporaryPostgres()
    : dataDirectory_(folder_ / "data")
    , socketDirectory_(folder_ / "socket")
    , port_(freeLoopbackPort())
{
    mkdir(dataDirectory_.c_str(), 0700);
    mkdir(socketDirectory_.c_str(), 0700);
    if (geteuid() == 0) {
        const passwd* user = getpwnam("postgres");
        if (!user) throw std::runtime_error("no postgres user");
        // mkdtemp creates the folder with mode 0700, so without this the postgres user could not
        // pass through it to its own two folders.
        chmod(folder_.path().c_str(), 0755);
        if (chown(dataDirectory_.c_str(), user->pw_uid, user->pw_gid) != 0
            || chown(socketDirectory_.c_str(), user->pw_uid, user->pw_gid) != 0)
            throw std::runtime_error("cannot hand the cluster folders to postgres");
    }
    // Trust on the socket is what lets psql() connect without a password, while TCP logins must
    // present one. Syncing is skipped because the cluster is thrown away.
    const auto init = Subprocess::run(asServerUser({binaries + "initdb", "-D", dataDirectory_, "-U", "postgres",
                                                    "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8",
                                                    "--no-sync"}));
    if (init.exitStatus != 0) throw std::runtime_error("initdb failed: " + init.err);
    // With -w, pg_ctl returns once the server is ready, so the object can be used as soon as it is
    // constructed. The string after -o holds the server's own options, with -k placing its socket
    // in the temporary folder.
    const auto start = Subprocess::run(asServerUser(
        {binaries + "pg_ctl", "-D", dataDirectory_, "-w", "-s", "-l", dataDirectory_ + "/server.log", "-o",
         "-p " + std::to_string(port_) + " -k " + socketDirectory_ + " -c listen_addresses=127.0.0.1 -c fsync=off",
         "start"}));
    if (start.exitStatus != 0) throw std::runtime_error("pg_ctl start failed: " + start.err + start.out);
    started_ = true;
}

TemporaryPostgres::~TemporaryPostgres()
{
    // Immediate mode skips the orderly shutdown, which is fine for data about to be deleted:
    // folder_ is destroyed after this body, so the server is told to stop before its files go.
    if (started_) Subprocess::run(asServerUser({binaries + "pg_ctl", "-D", dataDirectory_, "-s", "-m", "immediate", "stop"}));
}

Subprocess::Result TemporaryPostgres::psql(const std::string& script, const std::string& database) const
{
    // ON_ERROR_STOP also makes psql exit with a nonzero status when a statement of the script
    // fails; without it addLogin would miss the error.
    return Subprocess::run({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", socketDirectory_, "-p",
                            std::to_string(port_), "-U", "postgres", "-d", database},
                           script);
}

void TemporaryPostgres::addLogin(const std::string& role, const std::string& password) const
{
    // CREATE DATABASE cannot run in a transaction block; psql sends the statements one by one, so
    // each commits by itself.
    const auto result = psql("CREATE ROLE \"" + role + "\" LOGIN PASSWORD '" + password + "';\n"
                             "CREATE DATABASE \"" + role + "\" OWNER \"" + role + "\";");
    if (result.exitStatus != 0) throw std::runtime_error("cannot add the login " + role + ": " + result.err);
}

std::string TemporaryPostgres::serverLog() const
{
    std::string log;
    Files::readAll(dataDirectory_ + "/server.log", log);
    return log;
}
