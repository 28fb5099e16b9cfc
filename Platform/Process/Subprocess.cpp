#include "Platform/Process/Subprocess.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {

using namespace std::chrono_literals;

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void check(int error, const char* what)
{
    if (error != 0)
        throw std::runtime_error(std::string("Subprocess: ") + what + ": " + std::strerror(error));
}

// posix_spawn's setup objects, released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup()
    {
        check(posix_spawn_file_actions_init(&actions), "file actions");
        if (int error = posix_spawnattr_init(&attributes)) {
            posix_spawn_file_actions_destroy(&actions);
            check(error, "attributes");
        }
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

std::vector<char*> pointersTo(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (const auto& string : strings)
        pointers.push_back(const_cast<char*>(string.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the child with its standard streams on fresh pipes; the parent's ends come back
// through in, out and err.
pid_t spawnChild(const std::vector<std::string>& argv, const Subprocess::Options& options,
                 int& in, int& out, int& err)
{
    if (argv.empty())
        throw std::runtime_error("Subprocess: empty argument vector");

    // [0] is the child's end, [1] the parent's. Close-on-exec everywhere, so another thread
    // spawning at the same moment never inherits them.
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    auto closeAll = [&pipes] {
        for (auto& pipe : pipes)
            for (int& fd : pipe)
                closeFd(fd);
    };
    for (int stream = 0; stream < 3; ++stream) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            int error = errno;
            closeAll();
            check(error, "pipe");
        }
        // Standard input: the child reads; standard output and error: the child writes.
        pipes[stream][0] = stream == 0 ? fds[0] : fds[1];
        pipes[stream][1] = stream == 0 ? fds[1] : fds[0];
    }

    pid_t pid = -1;
    int error = 0;
    try {
        SpawnSetup setup;
        for (int stream = 0; stream < 3; ++stream)
            check(posix_spawn_file_actions_adddup2(&setup.actions, pipes[stream][0], stream), "dup2");
        // Descriptors other code opened without close-on-exec stay out of the child too.
        check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3), "closefrom");
        if (!options.workingDirectory.empty())
            check(posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str()),
                  "chdir");

        // The child starts with no signal blocked and SIGPIPE at its default, whatever the
        // spawning thread had, so it can be stopped and ends on a closed pipe as usual.
        sigset_t none;
        sigemptyset(&none);
        sigset_t sigpipe;
        sigemptyset(&sigpipe);
        sigaddset(&sigpipe, SIGPIPE);
        check(posix_spawnattr_setsigmask(&setup.attributes, &none), "signal mask");
        check(posix_spawnattr_setsigdefault(&setup.attributes, &sigpipe), "signal defaults");
        check(posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
              "flags");

        auto arguments = pointersTo(argv);
        std::vector<char*> environment;
        if (options.environment)
            environment = pointersTo(*options.environment);
        error = posix_spawnp(&pid, arguments[0], &setup.actions, &setup.attributes, arguments.data(),
                             options.environment ? environment.data() : environ);
    } catch (...) {
        closeAll();
        throw;
    }
    for (auto& pipe : pipes)
        closeFd(pipe[0]);
    if (error != 0) {
        closeAll();
        throw std::runtime_error("Subprocess: cannot start " + argv[0] + ": " + std::strerror(error));
    }
    in = std::exchange(pipes[0][1], -1);
    out = std::exchange(pipes[1][1], -1);
    err = std::exchange(pipes[2][1], -1);
    return pid;
}

// Pipes are not sockets, so MSG_NOSIGNAL is not available: SIGPIPE is blocked on the writing
// thread instead, and one raised by our own write is taken back before the mask is restored,
// leaving just the EPIPE. The process-wide disposition is left alone.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
        wasPending_ = pending();
    }
    ~SigpipeBlock()
    {
        if (!wasPending_ && pending()) {
            const timespec immediately{};
            sigtimedwait(&sigpipe_, nullptr, &immediately);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    static bool pending()
    {
        sigset_t set;
        sigpending(&set);
        return sigismember(&set, SIGPIPE) == 1;
    }

    sigset_t sigpipe_;
    sigset_t previous_;
    bool wasPending_ = false;
};

// One of the child's output pipes and what has come from it; fd is -1 once it ended.
struct Output {
    int& fd;
    std::string& buffer;
};

// Waits up to timeoutMs (-1: no limit) until standard input, when given, takes more or
// either output has something, and reads that. Returns the events seen on standard input.
short pump(int in, Output out, Output err, int timeoutMs)
{
    pollfd fds[3] = {{in, POLLOUT, 0}, {out.fd, POLLIN, 0}, {err.fd, POLLIN, 0}};
    if (poll(fds, 3, timeoutMs) < 0) {
        if (errno == EINTR)
            return 0;
        check(errno, "poll");
    }
    for (int index : {1, 2}) {
        if (fds[index].revents == 0)
            continue;
        Output& output = index == 1 ? out : err;
        char chunk[65536];
        ssize_t got = ::read(output.fd, chunk, sizeof chunk);
        if (got > 0)
            output.buffer.append(chunk, size_t(got));
        else if (got == 0 || (errno != EINTR && errno != EAGAIN))
            closeFd(output.fd);
    }
    return fds[0].revents;
}

// waitpid, retried when a signal interrupts it: the child's pid once it ended, 0 when
// WNOHANG found it still running, -1 on failure.
pid_t waitForChild(pid_t pid, int& status, int options)
{
    pid_t waited;
    do
        waited = waitpid(pid, &status, options);
    while (waited < 0 && errno == EINTR);
    return waited;
}

int exitStatusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

Subprocess::Result Subprocess::run(const std::vector<std::string>& argv, const std::string& input,
                                   const Options& options)
{
    Subprocess child(argv, options);
    if (!input.empty()) {
        // Non-blocking, so a write never stalls while the child waits for us to read its output.
        fcntl(child.in_, F_SETFL, fcntl(child.in_, F_GETFL) | O_NONBLOCK);
        SigpipeBlock noSigpipe;
        size_t written = 0;
        while (written < input.size()) {
            if (pump(child.in_, {child.out_, child.outBuffer_}, {child.err_, child.errBuffer_}, -1) == 0)
                continue;
            ssize_t sent = ::write(child.in_, input.data() + written, input.size() - written);
            if (sent >= 0)
                written += size_t(sent);
            else if (errno != EAGAIN && errno != EINTR)
                break; // the child stopped reading its input
        }
    }
    return child.finish();
}

Subprocess::Subprocess(const std::vector<std::string>& argv, const Options& options)
{
    pid_ = spawnChild(argv, options, in_, out_, err_);
}

Subprocess::~Subprocess()
{
    closeInput();
    closeFd(out_);
    closeFd(err_);
    if (finished_)
        return;
    // Closed pipes end most children; one that ignores them gets a second, then SIGKILL, so
    // nothing ever hangs on it.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    int status = 0;
    while (waitForChild(pid_, status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            waitForChild(pid_, status, 0);
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
}

bool Subprocess::write(const std::string& bytes)
{
    if (in_ < 0)
        return false;
    SigpipeBlock noSigpipe;
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t sent = ::write(in_, bytes.data() + written, bytes.size() - written);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        written += size_t(sent);
    }
    return true;
}

void Subprocess::closeInput()
{
    closeFd(in_);
}

std::optional<std::string> Subprocess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto end = outBuffer_.find('\n', outConsumed_); end != std::string::npos) {
            std::string line = outBuffer_.substr(outConsumed_, end - outConsumed_);
            outConsumed_ = end + 1;
            // Lines are taken from the front without moving the rest each time; the
            // buffer is compacted once most of it has been read.
            if (outConsumed_ > outBuffer_.size() / 2) {
                outBuffer_.erase(0, outConsumed_);
                outConsumed_ = 0;
            }
            return line;
        }
        if (out_ < 0) {
            // A last line without its line feed is still a line.
            outBuffer_.erase(0, std::exchange(outConsumed_, 0));
            if (outBuffer_.empty())
                return std::nullopt;
            return std::exchange(outBuffer_, {});
        }
        const auto remaining =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() < 0)
            return std::nullopt;
        pump(-1, {out_, outBuffer_}, {err_, errBuffer_}, int(std::min<long long>(remaining.count(), INT_MAX)));
    }
}

Subprocess::Result Subprocess::finish()
{
    closeInput();
    while (out_ >= 0 || err_ >= 0)
        pump(-1, {out_, outBuffer_}, {err_, errBuffer_}, -1);
    int status = 0;
    const bool ended = waitForChild(pid_, status, 0) == pid_;
    finished_ = true;
    Result result;
    outBuffer_.erase(0, std::exchange(outConsumed_, 0));
    result.out = std::exchange(outBuffer_, {});
    result.err = std::exchange(errBuffer_, {});
    result.exitStatus = ended ? exitStatusOf(status) : -1;
    return result;
}
