// Holds back the signals that stop an export (SIGINT, SIGTERM, SIGHUP, SIGQUIT) while it
// lives, so that a step which must not be cut in two runs whole; a signal that came in
// the meantime ends the program as soon as it is let go. For the one thread that runs
// the export.
#pragma once

#include <csignal>

namespace redpipecore {

class StopSignalsHeld {
public:
    static constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

    StopSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : stopSignals) {
            sigaddset(&held, signal);
        }
        ::sigprocmask(SIG_BLOCK, &held, &before_);
    }
    ~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t before_;
};

} // namespace redpipecore
