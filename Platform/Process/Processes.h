// Starting programs that live on their own (applications, xdg-open) and finding the
// running processes of the current user by their executable. Programs start from an
// argument vector through posix_spawn, never through a shell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace Processes {

// Starts argv in a session of its own with standard input from /dev/null, no other
// descriptor than standard output and error, and every signal unblocked at its default;
// argv[0] is looked up in PATH when it has no "/". The caller reaps the child with
// reapIfEnded. Nothing when it cannot start; `error` then says why.
std::optional<pid_t> spawnDetached(const std::vector<std::string>& argv, std::string& error);

// For a child of this process: nothing while it runs; once it has ended, its exit
// code (128 + signal number when killed), reaping it. A pid that is no child of ours
// counts as ended with -1.
std::optional<int> reapIfEnded(pid_t pid);

// The program a command would run: a name without "/" looked up in PATH, then links
// resolved. Nothing when no executable file is there.
std::optional<std::string> resolveExecutable(const std::string& command);

// True when a process of the current user runs the program (a path with links
// resolved): its executable is the program (compared with /proc/<pid>/exe, so a program
// replaced on disk while running still counts), or the program is a script ("#!") that
// an interpreter runs (named on the interpreter's command line).
bool isRunning(const std::string& program);

// A process by its full program name: the name the kernel keeps for it is cut at 15
// bytes, so the whole one is taken from its executable or command line.
struct ProcessName {
    pid_t pid = 0;
    std::string name;
};

// Who listens on a local TCP port (IPv4 or IPv6) of this network namespace: a process
// whose descriptors this user may read, another one before this process. Nothing when
// no listener is found or its owner cannot be seen (another user's program, for a user
// who is not root).
std::optional<ProcessName> listeningOn(uint16_t port);

} // namespace Processes
