/*
 * Checks the save rules with a fixed time in place of the clock. The sync decision is tested
 * twice: chosen flag sets with exact results, then every flag combination for the one rule that a
 * pull and a push exclude each other. The checkout, lock and quit rules follow, with empty and
 * absent values and the edge of the grace period.
 */
#include "Resolve/ProjectRules/ResolveSavePolicy.h"

#include <gtest/gtest.h>

namespace {

using namespace ResolveSavePolicy;
using std::nullopt;

// A fixed instant keeps the lock ages below exact and independent of when the tests run.
const Date now = Date{std::chrono::seconds(1'800'000'000)};

TEST(ResolveSavePolicyTest, SyncDecision)
{
    struct Case {
        const char* name;
        SyncFlags flags;
        // Expected values are listed in member order, shouldPull, shouldPush, localWins, so
        // {false, true, true} is a push with local changes winning.
        Decision expected;
    };
    const Case cases[] = {
        {"nothing set", {}, {false, false, false}},
        {"a missing library is pulled", {.missingLibrary = true}, {true, false, false}},
        {"not while Resolve runs", {.missingLibrary = true, .resolveProcessRunning = true}, {false, false, false}},
        {"not while the safety project is open", {.safetyProjectOpen = true, .missingLibrary = true}, {false, false, false}},
        {"newer cloud work only with a destructive pull", {.cloudAhead = true}, {false, false, false}},
        {"newer cloud work pulled when allowed", {.cloudAhead = true, .allowDestructivePull = true}, {true, false, false}},
        {"local changes win over a pull",
         {.localDirty = true, .cloudAhead = true, .hasLibrary = true, .missingLibrary = true, .allowDestructivePull = true},
         {false, false, true}},
        {"local changes without a library do not win",
         {.localDirty = true, .missingLibrary = true}, {true, false, false}},
        {"privileged local changes are pushed",
         {.localDirty = true, .privileged = true, .hasLibrary = true}, {false, true, true}},
        {"not without the right", {.localDirty = true, .hasLibrary = true}, {false, false, true}},
        {"over newer cloud work only with a takeover",
         {.localDirty = true, .cloudAhead = true, .privileged = true, .hasLibrary = true}, {false, false, true}},
        {"takeover allowed",
         {.localDirty = true, .cloudAhead = true, .privileged = true, .hasLibrary = true, .allowTakeoverPush = true},
         {false, true, true}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncDecision(c.flags), c.expected) << c.name;
        SyncFlags toggled = c.flags;
        // Flipping foreignLockHeld must leave the result as it was, which holds the decision to
        // ignoring that flag in each case.
        toggled.foreignLockHeld = !toggled.foreignLockHeld;
        EXPECT_EQ(syncDecision(toggled), c.expected) << c.name << " (foreign lock toggled)";
    }
}

TEST(ResolveSavePolicyTest, PullAndPushAreNeverBothTrue)
{
    // Ten flags give 2 to the power 10, or 1024, combinations; a new flag would need another bit
    // and a doubled bound.
    for (unsigned bits = 0; bits < 1024; ++bits) {
        const auto bit = [bits](int n) { return ((bits >> n) & 1) != 0; };
        // Bits fill the flags by position in declaration order, so reordering SyncFlags changes
        // what a failing number means. For example, 41 is bits 0, 3 and 5: localDirty, privileged
        // and hasLibrary, which gives a push and no pull.
        const SyncFlags flags{bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7), bit(8), bit(9)};
        const Decision decision = syncDecision(flags);
        EXPECT_FALSE(decision.shouldPull && decision.shouldPush) << bits;
    }
}

TEST(ResolveSavePolicyTest, OwnCheckout)
{
    EXPECT_TRUE(isOwnCheckout("m1", nullopt, "m1", nullopt));
    EXPECT_TRUE(isOwnCheckout("m1", "u1", "m2", "u1"));
    EXPECT_FALSE(isOwnCheckout("m1", "u1", nullopt, nullopt));
    // Two equal empty ids prove nothing, for users here and for machines in the next check.
    EXPECT_FALSE(isOwnCheckout("m1", "", "m2", ""));
    EXPECT_FALSE(isOwnCheckout("", nullopt, "", nullopt));
    EXPECT_FALSE(isOwnCheckout("m1", "u1", "m2", "u2"));
    EXPECT_FALSE(isOwnCheckout("m1", nullopt, "m2", nullopt));
}

TEST(ResolveSavePolicyTest, LocksAndQuitRules)
{
    EXPECT_EQ(lockProjectName(" Spot "), " Spot ");
    EXPECT_EQ(lockProjectName(nullopt), nullopt);

    const Date recently = now - std::chrono::milliseconds(2900);
    EXPECT_TRUE(shouldKeepExistingLock(nullopt, "Spot", recently, now, lockKeepGrace));
    // The name is tested only for being empty, so a single space counts as a name.
    EXPECT_TRUE(shouldKeepExistingLock(nullopt, " ", recently, now, lockKeepGrace));
    EXPECT_FALSE(shouldKeepExistingLock(nullopt, "Spot", now - std::chrono::seconds(3), now, lockKeepGrace));
    EXPECT_FALSE(shouldKeepExistingLock("Spot", "Spot", now, now, lockKeepGrace));
    EXPECT_FALSE(shouldKeepExistingLock("Other", "Spot", recently, now, lockKeepGrace));
    EXPECT_FALSE(shouldKeepExistingLock(nullopt, "", recently, now, lockKeepGrace));
    EXPECT_FALSE(shouldKeepExistingLock(nullopt, nullopt, recently, now, lockKeepGrace));
    EXPECT_FALSE(shouldKeepExistingLock(nullopt, "Spot", nullopt, now, lockKeepGrace));

    for (const bool flag : {false, true}) {
        EXPECT_EQ(shouldReleaseScriptForQuit(flag), flag);
        EXPECT_EQ(shouldCallResolveScript(flag), !flag);
        EXPECT_EQ(shouldUploadAfterLocalSave(flag), !flag);
    }
}

} // namespace
