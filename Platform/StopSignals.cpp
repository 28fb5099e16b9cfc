/*
 * Blocks SIGTERM and SIGINT, reads them through a descriptor watched by the main loop, and stops
 * that loop from an ordinary callback.
 */
#include "Platform/StopSignals.h"

#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

StopSignals::StopSignals(MainLoop& loop)
    : loop_(loop)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    fd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        return;
    }
    watch_ = loop_.watch(fd_, POLLIN, [this](short) {
        signalfd_siginfo info;
        // Non-blocking reads drain the pending signals; if both are waiting, the one read last is
        // kept.
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            received_ = static_cast<int>(info.ssi_signo);
        }
        if (received_) {
            loop_.stop();
        }
    });
}

StopSignals::~StopSignals()
{
    // The callback uses this object and its descriptor, so the watch goes before the close.
    if (watch_) {
        loop_.unwatch(*watch_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}
