#include "Platform/Process/IdleInhibitor.h"

#include "Platform/Process/Subprocess.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/ScopedEnvironment.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A private bus stands in for the system bus; no login manager answers on it.
TEST(IdleInhibitor, AsksLogindForAnIdleLockAndCopesWithoutIt)
{
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    ScopedEnvironment env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
    const auto monitor = bus.monitor("type='method_call',interface='org.freedesktop.login1.Manager'");
    ASSERT_TRUE(monitor);

    IdleInhibitor inhibitor("Orvo", "Orvo drive recognition and catalog scanning", "drive-helper");
    EXPECT_FALSE(inhibitor.held());

    const auto arguments = PrivateSessionBus::nextArguments(*monitor, "member=Inhibit", 4);
    EXPECT_EQ(arguments, (std::vector<std::string>{"   string \"idle\"", "   string \"Orvo\"",
                                                    "   string \"Orvo drive recognition and catalog scanning\"",
                                                    "   string \"block\""}));
}

} // namespace
