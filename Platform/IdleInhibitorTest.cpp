/*
 * Starts an inhibitor against a private bus and reads, through dbus-monitor, the request it sends.
 * The order matters: bus, environment, a monitor that is already listening, and only then the
 * inhibitor.
 */
#include "Platform/IdleInhibitor.h"

#include "Platform/Subprocess.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

// A private bus stands in for the system bus; no login manager answers on it.
TEST(IdleInhibitor, AsksLogindForAnIdleLockAndCopesWithoutIt)
{
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnvironment env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    Subprocess monitor({"dbus-monitor", "--address", bus.address(), "type='method_call',interface='org.freedesktop.login1.Manager'"});
    for (;;) {
        const auto line = monitor.readLine(10s);
        ASSERT_TRUE(line) << "dbus-monitor did not start";
        // The monitor gives up its own bus name on starting to listen, so this signal shows that
        // later calls will be seen.
        if (line->find("member=NameLost") != std::string::npos) break;
    }

    IdleInhibitor inhibitor("Orvo", "Orvo drive recognition and catalog scanning", "drive-helper");
    // Nobody answered the request, so no lock is held.
    EXPECT_FALSE(inhibitor.held());

    std::vector<std::string> arguments;
    for (;;) {
        const auto line = monitor.readLine(10s);
        ASSERT_TRUE(line) << "no Inhibit call seen";
        if (line->find("member=Inhibit") == std::string::npos) continue;
        // The arguments follow the call's header line, one to a line; a missing one becomes "" and
        // fails the comparison.
        for (int i = 0; i < 4; ++i) arguments.push_back(monitor.readLine(10s).value_or(""));
        break;
    }
    EXPECT_EQ(arguments, (std::vector<std::string>{"   string \"idle\"", "   string \"Orvo\"",
                                                    "   string \"Orvo drive recognition and catalog scanning\"",
                                                    "   string \"block\""}));
    kill(monitor.pid(), SIGTERM);
}

} // namespace
