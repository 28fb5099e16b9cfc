/*
 * Checks the escaping alone, then the message that show() really puts on a bus where nobody
 * answers it.
 */
#include "Platform/Process/UserNotifications.h"

#include "Platform/Process/Subprocess.h"
#include "TestSupport/PrivateSessionBus.h"

#include <gtest/gtest.h>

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
    // The monitor is in place before show() is called, since it sees just the messages sent while
    // it listens.
    const auto monitor = bus.monitor("type='method_call',interface='org.freedesktop.Notifications'");
    ASSERT_TRUE(monitor);

    // No notification server runs on this bus: the call fails quietly.
    EXPECT_FALSE(UserNotifications::show("Drive ready", "Card <A> & B"));

    // The call was sent although show() returned false; its title arrives unchanged, while "Card
    // <A> & B" arrives escaped.
    const auto arguments = PrivateSessionBus::nextArguments(*monitor, "member=Notify", 5);
    EXPECT_EQ(arguments, (std::vector<std::string>{"   string \"Orvo\"", "   uint32 0", "   string \"\"",
                                                    "   string \"Drive ready\"", "   string \"Card &lt;A&gt; &amp; B\""}));
}

} // namespace
