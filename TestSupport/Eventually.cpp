/*
 * Polls for events in other threads and processes, with a deadline for each wait. The other
 * helpers build on eventually(): answerWithin() polls a flag set by a detached thread, and
 * endsWithin() polls a child's state, which runWithin() uses before it collects the result.
 */
#include "TestSupport/Eventually.h"

#include <atomic>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <utility>

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval)
{
    // The first true answer counts: asking once more could meet a passing state again
    // (a starting program's loader holds a descriptor for a moment).
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        // Tested after the condition, so even a zero timeout asks once.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

std::optional<std::string> answerWithin(std::function<std::string()> work, std::chrono::milliseconds timeout)
{
    struct Answer {
        std::atomic<bool> ready = false;
        std::string text;
    };
    // Shared with the thread, which may outlive this call and still write its answer.
    auto answer = std::make_shared<Answer>();
    std::thread([answer, work = std::move(work)] {
        answer->text = work();
        // Set after the text, so whoever sees true can read the whole text.
        answer->ready = true;
    }).detach();
    if (!eventually([&] { return answer->ready.load(); }, timeout, std::chrono::milliseconds(20))) return std::nullopt;
    return answer->text;
}

bool endsWithin(pid_t child, std::chrono::milliseconds timeout)
{
    return eventually(
        [child] {
            siginfo_t info{};
            // WNOWAIT leaves the child to be reaped later. With WNOHANG, waitid() also returns 0
            // while the child runs, but si_pid then stays 0.
            return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
        },
        timeout, std::chrono::milliseconds(20));
}

std::optional<Subprocess::Result> runWithin(const std::vector<std::string>& argv, std::chrono::milliseconds timeout)
{
    Subprocess child(argv);
    child.closeInput();
    if (!endsWithin(child.pid(), timeout)) return std::nullopt;
    return child.finish();
}
