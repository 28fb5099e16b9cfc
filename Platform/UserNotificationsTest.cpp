/*
 * Checks the body's markup escaping directly, then watches a private session bus to see which
 * Notify call is really sent when no notification server answers.
 */
#include "Platform/UserNotifications.h"

#include "Platform/Subprocess.h"
#include "TestSupport/PrivateSessionBus.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;

namespace {

TEST(UserNotifications, EscapesMarkupInTheBody)
{
    EXPECT_EQ(UserNotifications::escapedBody("A&B <Card> 1>0"), "A&amp;B &lt;Card&gt; 1&gt;0");
}

TEST(UserNotifications, SendsNotifyAndIsDroppedWithoutAServer)
{
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    Subprocess monitor({"dbus-monitor", "--address", bus.address(),
                        "type='method_call',interface='org.freedesktop.Notifications'"});
    // dbus-monitor gives up its own bus name when it turns into a monitor, so the NameLost line
    // shows it is listening. Sending earlier could let the call pass unseen.
    for (;;) {
        const auto line = monitor.readLine(10s);
        ASSERT_TRUE(line) << "dbus-monitor did not start";
        if (line->find("member=NameLost") != std::string::npos) break;
    }

    // No notification server runs on this bus: the call fails quietly.
    EXPECT_FALSE(UserNotifications::show("Drive ready", "Card <A> & B"));

    std::vector<std::string> arguments;
    for (;;) {
        const auto line = monitor.readLine(10s);
        ASSERT_TRUE(line) << "no Notify call seen";
        if (line->find("member=Notify") == std::string::npos) continue;
        // The monitor prints one argument per line after the call's header. A line that times out
        // becomes an empty string, so the comparison below fails and shows what did arrive.
        for (int i = 0; i < 5; ++i) arguments.push_back(monitor.readLine(10s).value_or(""));
        break;
    }
    EXPECT_EQ(arguments, (std::vector<std::string>{"   string \"Orvo\"", "   uint32 0", "   string \"\"",
                                                    "   string \"Drive ready\"", "   string \"Card &lt;A&gt; &amp; B\""}));
    kill(monitor.pid(), SIGTERM);
}

} // namespace
