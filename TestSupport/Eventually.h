// Waiting in tests for what another process or thread does in its own time.
#pragma once

#include "Platform/Process/Subprocess.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Asks the condition every `interval` until it holds (true) or the timeout passes
// (false). A short interval suits a condition that holds only for a moment.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(200));

// Runs the work on a thread of its own and waits at most `timeout` for its answer;
// nothing when it is still working. The thread is then left running on its own copy of
// the work, so work that never ends fails a test instead of hanging it.
std::optional<std::string> answerWithin(std::function<std::string()> work, std::chrono::milliseconds timeout);

// Whether the child process has ended (exited or been killed) within the timeout. It is
// left for its owner to reap, so that a child frozen past the deadline fails the test and
// is then killed by its owner instead of hanging the test at a wait.
bool endsWithin(pid_t child, std::chrono::milliseconds timeout);

// Runs the program with its standard input empty to its end; nothing when it has not
// ended within the timeout (it is killed then).
std::optional<Subprocess::Result> runWithin(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);
