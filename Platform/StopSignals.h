// Turns SIGTERM and SIGINT into an orderly stop of a main loop: the signals are blocked
// in every thread and read from a signalfd on the loop, so the program's own teardown
// runs instead of the default action. Made first in main(), before any thread starts,
// since threads inherit the blocked signals.
#pragma once

#include "Platform/MainLoop.h"

#include <optional>

class StopSignals {
public:
    explicit StopSignals(MainLoop& loop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that stopped the loop, once one came.
    std::optional<int> received() const { return received_; }

private:
    MainLoop& loop_;
    int fd_ = -1;
    std::optional<MainLoop::WatchId> watch_;
    std::optional<int> received_;
};
