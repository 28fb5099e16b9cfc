#include "TestSupport/PrivateSessionBus.h"

#include <csignal>

PrivateSessionBus::PrivateSessionBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"})
{
    address_ = daemon_.readLine(std::chrono::seconds(10)).value_or("");
    environment_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateSessionBus::~PrivateSessionBus() { kill(daemon_.pid(), SIGTERM); }
