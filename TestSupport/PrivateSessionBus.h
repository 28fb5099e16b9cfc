// A dbus-daemon of the test's own, made the session bus of this process while it lives.
#pragma once

#include "Platform/Subprocess.h"
#include "TestSupport/ScopedEnvironment.h"

#include <string>

class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

private:
    Subprocess daemon_;
    std::string address_;
    ScopedEnvironment environment_;
};
