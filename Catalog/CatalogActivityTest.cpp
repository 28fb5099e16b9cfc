#include "Catalog/CatalogActivity.h"

#include "Catalog/CatalogTestSupport.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Clock.h"

#include <gtest/gtest.h>

#include <atomic>

#include <future>

namespace {

using namespace CatalogActivity;
using CatalogTestSupport::ManualClock;
using CatalogTestSupport::TestCatalog;

constexpr double now = 1715000000.0;

TEST(CatalogActivity, StampsInTheFileWithinTheWindowCountAsActive)
{
    TestCatalog t;
    ManualClock clock(now);
    struct Case {
        std::optional<std::string> contents;
        double within;
        bool active;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 2.5, false},
        {"1715000000.0", 2.5, true},
        {"1714999998\n", 2.5, true},
        {" 1714999997.4 ", 2.5, false},
        {"1714999999", 0.5, false},
        {"1714999999", 2.5, true},
        // Ahead of this clock: within the window it is another process's fresh mark;
        // further ahead it is a clock stepped back or junk, and must not stall the work.
        {"1715000002.0", 2.5, true},
        {"1715000003.0", 2.5, false},
        {"1e300", 2.5, false},
        {"inf", 2.5, false},
        {"nan", 2.5, false},
        {"-inf", 2.5, false},
        {"soon", 2.5, false},
        {"1715000000x", 2.5, false},
        {"", 2.5, false},
    };
    for (const Case& c : cases) {
        if (c.contents) {
            ASSERT_TRUE(Files::atomicReplace(userActivePath(t.catalog), *c.contents));
        }
        EXPECT_EQ(isUserActive(t.catalog, c.within), c.active)
            << c.contents.value_or("(no file)") << " within " << c.within;
    }
}

TEST(CatalogActivity, AMarkHoldsTwoSecondsHereAndTheWindowElsewhere)
{
    TestCatalog t;
    CatalogDatabase other(t.folder.path()); // another process on the same file
    ManualClock clock(now + 0.25);

    noteUserActivity(t.catalog);
    std::string stamp;
    ASSERT_TRUE(Files::readAll(t.folder / "user-active", stamp));
    EXPECT_EQ(stamp, "1715000000.25");
    EXPECT_TRUE(isUserActive(t.catalog, 0.5));
    EXPECT_FALSE(isUserActive(other, 0.0));

    clock.set(now + 1.25);
    EXPECT_TRUE(isUserActive(t.catalog, 0.5));
    EXPECT_FALSE(isUserActive(other, 0.5));
    EXPECT_TRUE(isUserActive(other));

    clock.set(now + 2.5);
    EXPECT_FALSE(isUserActive(t.catalog, 0.5));
    EXPECT_TRUE(isUserActive(t.catalog));
    clock.set(now + 2.75);
    EXPECT_FALSE(isUserActive(t.catalog));

    clock.set(now);
    noteUserActivity(other);
    ASSERT_TRUE(Files::readAll(t.folder / "user-active", stamp));
    EXPECT_EQ(stamp, "1715000000.0");
}

TEST(CatalogActivity, WaitingForIdle)
{
    TestCatalog t;
    ManualClock clock(now);
    ASSERT_TRUE(Files::atomicReplace(userActivePath(t.catalog), "1715000000"));

    waitUntilUserIdle(t.catalog); // the main thread never waits

    auto waiter = std::async(std::launch::async, [&] { waitUntilUserIdle(t.catalog); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    clock.set(now + 3);
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // A wait the caller gives up (a cancelled scan) ends while the user is still active.
    clock.set(now);
    std::atomic<bool> stop{false};
    auto stopped = std::async(std::launch::async, [&] { waitUntilUserIdle(t.catalog, [&] { return stop.load(); }); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    stop = true;
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

} // namespace
