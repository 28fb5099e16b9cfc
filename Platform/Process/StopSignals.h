// Turns SIGTERM, SIGINT and SIGHUP into an orderly stop: the signals are blocked in
// every thread and read from a signalfd, so the program's own teardown runs instead of
// the default action. Made first in main(), before any thread starts, since threads
// inherit the blocked signals (programs it starts get them back, Processes).
// SIGPIPE stops nothing at all: it is ignored from then on, so a log reader that went
// away (standard error a pipe whose reader closed it, a journal that restarted) fails
// a write, which the log drops, instead of ending the program without its teardown.
#pragma once

#include "Platform/Process/MainLoop.h"

#include <optional>
#include <string>

class StopSignals {
public:
    // For a program with an event loop of another kind: it watches fd() and calls
    // receive() when that is readable.
    StopSignals();
    // Stops the loop when a signal comes.
    explicit StopSignals(MainLoop& loop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Readable once a signal is waiting; -1 when none can be read.
    int fd() const { return fd_; }
    // Reads the waiting signals: the signal that asked to stop, once one came.
    std::optional<int> receive();
    // The signal that asked to stop, once one came.
    std::optional<int> received() const { return received_; }

    // "SIGTERM", "SIGHUP" ..., for the log line that says why the program stops.
    static std::string name(int signal);

private:
    MainLoop* loop_ = nullptr;
    int fd_ = -1;
    std::optional<MainLoop::WatchId> watch_;
    std::optional<int> received_;
};
