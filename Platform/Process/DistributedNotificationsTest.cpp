/*
 * Exercises posting and observing over a real message bus that each test starts for itself, and
 * the behaviour without one. Signals are checked from both sides: a monitor shows what post() puts
 * on the bus, and dbus-send plays a foreign process for the observer. Because delivery happens
 * only inside process(), tests drive the observer by hand, either until a condition holds or for a
 * short time to show that nothing more comes.
 */
#include "Platform/Process/DistributedNotifications.h"

#include "Platform/Process/Subprocess.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/ScopedEnvironment.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace std::chrono_literals;
namespace Notifications = DistributedNotifications;

namespace {

constexpr const char* didUpdate = "com.stavra.orvo.drive-helper.did-update";

// Runs the observer until `done` holds or ten seconds have passed.
template <typename Done>
bool processUntil(Notifications::Observer& observer, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) observer.process(100ms);
    // Asked once more, so a condition met in the last round still counts.
    return done();
}

TEST(DistributedNotifications, DbusMonitorSeesThePostedSignal)
{
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    // The monitor has to be in place before the first post, because a bus does not keep signals
    // for later listeners.
    const auto monitor = bus.monitor("type='signal',interface='com.stavra.orvo.Notifications'");
    ASSERT_TRUE(monitor);

    ASSERT_TRUE(Notifications::post(didUpdate));
    ASSERT_TRUE(Notifications::post("com.stavra.orvo.resolve-render-offer.upload", "offer-7 \"quoted\""));

    // Each signal is a header line followed by one line per argument.
    const std::string header = "path=/com/stavra/orvo; interface=com.stavra.orvo.Notifications; member=Posted";
    // Each call reads the two arguments of one signal, name then object; joined, they also prove
    // the order of the posts.
    auto arguments = PrivateSessionBus::nextArguments(*monitor, header, 2);
    const auto second = PrivateSessionBus::nextArguments(*monitor, header, 2);
    arguments.insert(arguments.end(), second.begin(), second.end());
    EXPECT_EQ(arguments, (std::vector<std::string>{
                             "   string \"com.stavra.orvo.drive-helper.did-update\"",
                             "   string \"\"",
                             "   string \"com.stavra.orvo.resolve-render-offer.upload\"",
                             "   string \"offer-7 \"quoted\"\"",
                         }));
}

TEST(DistributedNotifications, ObserverReceivesPostsOfOtherProcessesAndItsOwn)
{
    PrivateSessionBus bus;
    // Declared after the bus, so it is destroyed while the bus still exists.
    Notifications::Observer observer;
    ASSERT_TRUE(observer.connected());
    EXPECT_GE(observer.fd(), 0);
    std::vector<std::string> objects;
    int otherNames = 0;
    observer.observe(didUpdate, [&](const std::string& object) { objects.push_back(object); });
    observer.observe("com.stavra.orvo.show-main-window", [&](const std::string&) { ++otherNames; });

    // The first argument carries the notification's name, so this signal matches just like one
    // made by post().
    const auto sent = Subprocess::run({"dbus-send", "--session", "--type=signal", "/com/stavra/orvo",
                                       "com.stavra.orvo.Notifications.Posted", std::string("string:") + didUpdate,
                                       "string:from dbus-send"});
    ASSERT_EQ(sent.exitStatus, 0) << sent.err;
    // A signal of the same member with other arguments is not one of ours.
    Subprocess::run({"dbus-send", "--session", "--type=signal", "/com/stavra/orvo",
                     "com.stavra.orvo.Notifications.Posted", "int32:5"});
    ASSERT_TRUE(Notifications::post(didUpdate, "from this process"));
    ASSERT_TRUE(Notifications::post("com.stavra.orvo.unobserved"));

    EXPECT_TRUE(processUntil(observer, [&] { return objects.size() >= 2; }));
    // Another round gives a surplus signal, such as the one with the integer argument, time to
    // show up before the exact comparison.
    observer.process(200ms);
    EXPECT_EQ(objects, (std::vector<std::string>{"from dbus-send", "from this process"}));
    EXPECT_EQ(otherNames, 0);
}

TEST(DistributedNotifications, WithoutABusPostingAndObservingDoNothing)
{
    TemporaryDirectory folder;
    ScopedEnvironment environment;
    // The address names a socket that does not exist, and the runtime folder, where sd-bus would
    // look for a default one, is empty.
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus"))
        .set("XDG_RUNTIME_DIR", folder.path());
    EXPECT_FALSE(Notifications::post(didUpdate));
    // The second post fails the same way, though the failure has been logged already.
    EXPECT_FALSE(Notifications::post(didUpdate));

    Notifications::Observer observer;
    bool called = false;
    observer.observe(didUpdate, [&](const std::string&) { called = true; });
    EXPECT_FALSE(observer.connected());
    EXPECT_EQ(observer.fd(), -1);
    const auto start = std::chrono::steady_clock::now();
    // Asks for 60 seconds but must return within 30: without a connection the loop in process() is
    // not entered, so no wait takes place.
    observer.process(60s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "waited for a bus it does not have";
    EXPECT_FALSE(called);
}

TEST(DistributedNotifications, ObserverOutlivesItsBus)
{
    auto bus = std::make_unique<PrivateSessionBus>();
    Notifications::Observer observer;
    ASSERT_TRUE(observer.connected());
    // Ends the bus under a live observer; process() then meets an error and drops the connection,
    // which the next line waits for.
    bus.reset();
    EXPECT_TRUE(processUntil(observer, [&] { return !observer.connected(); }));
    // Calling it again after the loss must be harmless.
    observer.process(10ms);
}

TEST(DistributedNotifications, RecorderKeepsPostsOffTheBus)
{
    PrivateSessionBus bus;
    Notifications::Observer observer;
    int delivered = 0;
    observer.observe(didUpdate, [&](const std::string&) { ++delivered; });
    {
        // The inner block ends the recording before the observer runs.
        Notifications::Recorder recorder;
        EXPECT_TRUE(Notifications::post(didUpdate, "one"));
        EXPECT_EQ(recorder.posted(), (std::vector<Notifications::Notification>{{didUpdate, "one"}}));
    }
    // A signal that had reached the bus in spite of the recorder would be delivered within this
    // time.
    observer.process(300ms);
    EXPECT_EQ(delivered, 0);
}

} // namespace
