/*
 * The constructors block the signals and open a descriptor for them, receive() drains it into
 * received_, and the loop variant's callback stops the loop as soon as received_ holds a value.
 */
#include "Platform/Process/StopSignals.h"

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

StopSignals::StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // A closed terminal or the end of the desktop session.
    sigaddset(&signals, SIGHUP);
    // Blocking comes before the descriptor: a signal with its default action would end the program
    // instead of waiting to be read.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    fd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    std::signal(SIGPIPE, SIG_IGN);
}

StopSignals::StopSignals(MainLoop& loop)
    : StopSignals()
{
    loop_ = &loop;
    if (fd_ < 0) {
        return;
    }
    watch_ = loop.watch(fd_, POLLIN, [this](short) {
        if (receive()) {
            loop_->stop();
        }
    });
}

StopSignals::~StopSignals()
{
    if (watch_) {
        loop_->unwatch(*watch_);
    }
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string StopSignals::name(int signal)
{
    const char* abbreviation = sigabbrev_np(signal);
    return abbreviation ? "SIG" + std::string(abbreviation) : "signal " + std::to_string(signal);
}

std::optional<int> StopSignals::receive()
{
    signalfd_siginfo info;
    // Ends when the non-blocking read finds nothing more; of several waiting signals the last one
    // read is kept.
    while (fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        received_ = static_cast<int>(info.ssi_signo);
    }
    return received_;
}
