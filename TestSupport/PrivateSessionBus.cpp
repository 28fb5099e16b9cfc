/*
 * Starts a dbus-daemon, points DBUS_SESSION_BUS_ADDRESS at it and reads messages through
 * dbus-monitor's text output. Code under test must connect after construction to find this bus.
 */
#include "TestSupport/PrivateSessionBus.h"

#include <csignal>

PrivateSessionBus::PrivateSessionBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address=1"})
{
    // The daemon prints its address on standard output, so this line also marks the moment it can
    // be used.
    address_ = daemon_.readLine(std::chrono::seconds(30)).value_or("");
    environment_.set("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateSessionBus::~PrivateSessionBus() { kill(daemon_.pid(), SIGTERM); }

std::shared_ptr<Subprocess> PrivateSessionBus::monitor(const std::string& matchRule) const
{
    // The deleter also runs when the function gives up below, so the monitor is stopped on that
    // path too.
    std::shared_ptr<Subprocess> monitor(new Subprocess({"dbus-monitor", "--address", address_, matchRule}),
                                        [](Subprocess* child) {
                                            kill(child->pid(), SIGTERM);
                                            delete child;
                                        });
    // The monitor announces that it has become one by losing its own name.
    while (const auto line = monitor->readLine(std::chrono::seconds(30))) {
        if (line->find("member=NameLost") != std::string::npos) {
            return monitor;
        }
    }
    return nullptr;
}

std::vector<std::string> PrivateSessionBus::nextArguments(Subprocess& monitor, const std::string& header, int count)
{
    std::vector<std::string> arguments;
    while (const auto line = monitor.readLine(std::chrono::seconds(30))) {
        if (line->find(header) == std::string::npos) {
            continue;
        }
        // Counts lines, not values: dbus-monitor spreads an array over several lines, and each of
        // them uses up one of `count`.
        for (int i = 0; i < count; ++i) {
            if (auto argument = monitor.readLine(std::chrono::seconds(30))) {
                arguments.push_back(*argument);
            }
        }
        break;
    }
    return arguments;
}
