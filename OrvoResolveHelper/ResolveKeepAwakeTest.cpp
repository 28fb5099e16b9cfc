#include "OrvoResolveHelper/ResolveKeepAwake.h"

#include "OrvoResolveHelper/HelperTestFakes.h"
#include "Platform/Files/UserDefaults.h"
#include "TestSupport/WorkflowFileTest.h"

namespace {

class ResolveKeepAwakeTest : public WorkflowFileTest {
protected:
    ResolveKeepAwakeTest() { environment.set("XDG_CONFIG_HOME", std::nullopt); }

    // A lock that counts how many are held at once.
    ResolveKeepAwake::Acquire countingAcquire()
    {
        return [this]() -> ResolveKeepAwake::Hold {
            ++acquired;
            if (refuse) return nullptr;
            return std::make_shared<CountedLock>(heldLocks);
        };
    }

    void at(int seconds, bool projectOpen)
    {
        now = start + std::chrono::seconds(seconds);
        holder.update(projectOpen);
    }

    const Date start = Clock::now();
    Date now = start;
    Clock::Override clock{[this] { return now; }};
    int acquired = 0;
    int heldLocks = 0;
    bool refuse = false;
    ResolveKeepAwake holder{countingAcquire()};
};

TEST_F(ResolveKeepAwakeTest, HoldsThroughAGraceOf120SecondsAfterTheProjectCloses)
{
    at(0, true);
    at(0, true);
    EXPECT_TRUE(holder.held());
    EXPECT_EQ(acquired, 1);
    at(0, false);
    at(60, false);
    EXPECT_TRUE(holder.held());
    at(119, false);
    EXPECT_TRUE(holder.held());
    at(121, false);
    EXPECT_FALSE(holder.held());
    EXPECT_EQ(heldLocks, 0);
}

TEST_F(ResolveKeepAwakeTest, AProjectSeenAgainRestartsTheGrace)
{
    at(-10, true);
    at(0, false);
    at(60, true);
    at(100, false);
    at(200, false);
    EXPECT_TRUE(holder.held());
    at(219, false);
    EXPECT_TRUE(holder.held());
    at(220, false);
    EXPECT_FALSE(holder.held());
    EXPECT_EQ(acquired, 1);
}

TEST_F(ResolveKeepAwakeTest, TheSwitchEndsTheHoldAtOnceAndStartsANewOne)
{
    at(0, true);
    ResolveKeepAwake::setEnabled(false);
    at(1, true);
    EXPECT_FALSE(holder.held());
    EXPECT_EQ(heldLocks, 0);
    ResolveKeepAwake::setEnabled(true);
    at(2, true);
    EXPECT_TRUE(holder.held());
    EXPECT_EQ(acquired, 2);
}

TEST_F(ResolveKeepAwakeTest, ARefusedLockIsAskedForAgainAtTheNextUpdate)
{
    refuse = true;
    at(0, true);
    EXPECT_FALSE(holder.held());
    refuse = false;
    at(2, true);
    EXPECT_TRUE(holder.held());
    EXPECT_EQ(acquired, 2);
}

TEST_F(ResolveKeepAwakeTest, ALastingRefusalIsLoggedWhenItBeginsAndWhenItEnds)
{
    // Refused while the project stays open, then granted; refused again, then the project closes.
    refuse = true;
    testing::internal::CaptureStderr();
    for (int second = 0; second < 20; second += 2) at(second, true);
    refuse = false;
    at(20, true);
    refuse = true;
    holder.release();
    at(22, true);
    at(24, true);
    at(26, false);
    at(28, false);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "resolve-keep-awake: Couldn’t hold off sleep\n"
                   "resolve-keep-awake: Holding off idle system sleep while a Resolve project is open\n"
                   "resolve-keep-awake: Released the sleep hold\n"
                   "resolve-keep-awake: Couldn’t hold off sleep\n"
                   "resolve-keep-awake: No longer trying to hold off sleep\n");
    EXPECT_EQ(acquired, 13);
}

TEST_F(ResolveKeepAwakeTest, ReleasingOrDestroyingDropsTheLock)
{
    at(0, true);
    holder.release();
    EXPECT_FALSE(holder.held());
    EXPECT_EQ(heldLocks, 0);
    {
        ResolveKeepAwake other(countingAcquire());
        other.update(true);
        EXPECT_EQ(heldLocks, 1);
    }
    EXPECT_EQ(heldLocks, 0);
}

TEST_F(ResolveKeepAwakeTest, TheSwitchIsOnUnlessABooleanSaysOtherwise)
{
    const std::pair<std::optional<nlohmann::json>, bool> cases[] = {
        {std::nullopt, true}, {"no", true}, {0, true}, {false, false}, {true, true},
    };
    for (const auto& [stored, enabled] : cases) {
        std::remove(UserDefaults::path("com.stavra.orvo").c_str());
        if (stored) {
            ASSERT_TRUE(UserDefaults::set("com.stavra.orvo", "orvo.resolve-helper.keepAwake", *stored));
        }
        EXPECT_EQ(ResolveKeepAwake::isEnabled(), enabled) << (stored ? stored->dump() : "absent");
    }
    ResolveKeepAwake::setEnabled(false);
    EXPECT_EQ(jq(".\"orvo.resolve-helper.keepAwake\"", home / ".config/com.stavra.orvo.json"), "false\n");
}

} // namespace
