// Starting programs that live on their own (applications, xdg-open) and finding the
// running processes of the current user by their executable. Programs start from an
// argument vector through posix_spawn, never through a shell.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace Processes {

// Starts argv in a session of its own with standard input from /dev/null; argv[0] is
// looked up in PATH when it has no "/". The caller reaps the child with reapIfEnded.
// Nothing when it cannot start; `error` then says why.
std::optional<pid_t> spawnDetached(const std::vector<std::string>& argv, std::string& error);

// For a child of this process: nothing while it runs; once it has ended, its exit
// code (128 + signal number when killed), reaping it. A pid that is no child of ours
// counts as ended with -1.
std::optional<int> reapIfEnded(pid_t pid);

// The program a command would run: a name without "/" looked up in PATH, then links
// resolved. Nothing when no executable file is there.
std::optional<std::string> resolveExecutable(const std::string& command);

// True when a process of the current user runs the executable (compared with
// /proc/<pid>/exe, so a program replaced on disk while running still counts).
bool isRunning(const std::string& executable);

} // namespace Processes
