// A dbus-daemon of the test's own, made the session bus of this process while it lives.
#pragma once

#include "Platform/Process/Subprocess.h"
#include "TestSupport/ScopedEnvironment.h"

#include <memory>
#include <string>
#include <vector>

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

    // dbus-monitor on this bus with the match rule, once it listens; null when it did
    // not start. It is stopped when the pointer goes.
    std::shared_ptr<Subprocess> monitor(const std::string& matchRule) const;

    // The argument lines of the next message the monitor shows whose header holds
    // `header` (for example "member=Notify"), at most `count` of them; fewer when the
    // monitor falls silent for ten seconds.
    static std::vector<std::string> nextArguments(Subprocess& monitor, const std::string& header, int count);

private:
    Subprocess daemon_;
    std::string address_;
    ScopedEnvironment environment_;
};
