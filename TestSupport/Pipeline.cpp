/*
 * Runs two programs joined by a pipe and collects their exit codes and outputs. start() launches
 * each with its descriptors arranged by spawn file actions; runPipeline() then closes its own ends
 * of the pipe, waits for both programs and reads the output files before the temporary folder
 * goes.
 */
#include "TestSupport/Pipeline.h"

#include "Platform/Files/Files.h"
#include "TestSupport/TemporaryDirectory.h"

#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The pointers borrow the strings' storage, so `strings` must outlive the result. The null at the
// end is what the spawn call needs to find the end of the arguments.
std::vector<char*> pointersTo(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (const auto& string : strings) {
        pointers.push_back(const_cast<char*>(string.c_str()));
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts argv with standard input from `in` and its outputs as given (a descriptor, or
// -1 to open `outPath`).
pid_t start(const std::vector<std::string>& argv, int in, int out,
            const std::string& outPath, const std::string& errPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // File actions run in the order they are added: the pipe ends are copied to 0 and 1 before
    // everything from 3 up is closed. The copies do not inherit O_CLOEXEC, so they survive the
    // exec.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Default signals in the child, whatever this process set: a reader that goes away
    // ends a writer that does not ignore SIGPIPE itself, as in a shell.
    sigset_t none, sigpipe;
    sigemptyset(&none);
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    // An ignored signal stays ignored across exec, so clearing the mask alone would not be enough
    // for SIGPIPE.
    posix_spawnattr_setsigdefault(&attributes, &sigpipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    auto arguments = pointersTo(argv);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp() returns the error number itself instead of setting errno.
    if (error != 0) {
        throw std::runtime_error("runPipeline: cannot start " + argv[0] + ": " + std::strerror(error));
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    // A signal handler can interrupt the wait, so it is asked again.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // A program ended by SIGPIPE (13) gives 141, as a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string contents(const std::string& path)
{
    std::string text;
    Files::readAll(path, text);
    return text;
}

} // namespace

PipelineResult runPipeline(const std::vector<std::string>& first, const std::vector<std::string>& second)
{
    TemporaryDirectory folder;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("runPipeline: pipe failed");
    }
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_t firstPid = -1;
    pid_t secondPid = -1;
    try {
        firstPid = start(first, nothing, fds[1], {}, folder / "first.err");
        secondPid = start(second, fds[0], -1, folder / "out", folder / "second.err");
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(nothing);
        // The second program did not start. The pipe is closed before this wait, so a first
        // program that keeps writing meets a pipe without a reader instead of blocking on a full
        // one.
        if (firstPid > 0) {
            waitFor(firstPid);
        }
        throw;
    }
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(nothing);
    PipelineResult result;
    // This process's pipe ends must be closed by now: an open write end would keep the second
    // program from seeing end of input, and an open read end would keep the first from getting
    // SIGPIPE.
    result.firstExit = waitFor(firstPid);
    result.secondExit = waitFor(secondPid);
    result.out = contents(folder / "out");
    result.firstErr = contents(folder / "first.err");
    result.secondErr = contents(folder / "second.err");
    return result;
}
