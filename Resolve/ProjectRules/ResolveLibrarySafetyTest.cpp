/*
 * Checks the project and library rules with plain values and a fixed clock, so no running Resolve
 * is needed. The tests go from the single-name rule, through the grace period and the ownership
 * check, to a table of sync targets whose messages are compared word for word. A change to the
 * user-facing wording therefore has to be made here as well.
 */
#include "Resolve/ProjectRules/ResolveLibrarySafety.h"

#include <gtest/gtest.h>

namespace {

using namespace ResolveLibrarySafety;
using std::nullopt;
using std::optional;
using std::string;

// A fixed instant from which ages are measured, so the 15-second edge doesn't depend on when the
// test runs.
const Date now = Date{std::chrono::seconds(1'800'000'000)};

Date secondsAgo(double seconds)
{
    // The cast turns fractional seconds into whole microseconds: 14.9 becomes 14,900,000.
    return now - std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(seconds));
}

TEST(ResolveLibrarySafetyTest, ConfirmedOpenProjectName)
{
    EXPECT_EQ(confirmedOpenProjectName(nullopt), nullopt);
    EXPECT_EQ(confirmedOpenProjectName(" \t\n"), nullopt);
    EXPECT_EQ(confirmedOpenProjectName("  Untitled Project \n"), nullopt);
    // Letter case counts, so the lowercase form is a project of its own, returned without its
    // blanks.
    EXPECT_EQ(confirmedOpenProjectName(" untitled project "), "untitled project");
    EXPECT_EQ(confirmedOpenProjectName(" Spot\n"), "Spot");
}

TEST(ResolveLibrarySafetyTest, OpenProjectNameHoldsTheLastNameForTheGrace)
{
    // Resolve isn't running, so neither the reported name nor a last name seen this instant
    // counts.
    EXPECT_EQ(openProjectName("Spot", false, "Old", now, now, openProjectGrace), nullopt);
    EXPECT_EQ(openProjectName(" Spot ", true, "Old", now, now, openProjectGrace), "Spot");
    // The last name comes back with its blanks, unlike the reported one above. The two ages sit at
    // the limit: 14.9 is below 15, while 15 itself is already too old.
    EXPECT_EQ(openProjectName(" ", true, " Old ", secondsAgo(14.9), now, openProjectGrace), " Old ");
    EXPECT_EQ(openProjectName(" ", true, " Old ", secondsAgo(15), now, openProjectGrace), nullopt);
    // Well within the grace, but the scratch project can't be held as a last name. Below, a time
    // without a name and a name without a time aren't enough either.
    EXPECT_EQ(openProjectName(nullopt, true, "Untitled Project", secondsAgo(1), now, openProjectGrace), nullopt);
    EXPECT_EQ(openProjectName(nullopt, true, nullopt, secondsAgo(1), now, openProjectGrace), nullopt);
    EXPECT_EQ(openProjectName(nullopt, true, "Old", nullopt, now, openProjectGrace), nullopt);
}

TEST(ResolveLibrarySafetyTest, OwnLibraryName)
{
    EXPECT_EQ(ownLibraryName("w1", "w1", " Lib "), "Lib");
    EXPECT_EQ(ownLibraryName("w1", "w2", "Lib"), nullopt);
    EXPECT_EQ(ownLibraryName("w1", nullopt, "Lib"), nullopt);
    // Equal ids don't suffice: two empty or two absent ones must not pass for a match.
    EXPECT_EQ(ownLibraryName("", "", "Lib"), nullopt);
    EXPECT_EQ(ownLibraryName(nullopt, nullopt, "Lib"), nullopt);
    EXPECT_EQ(ownLibraryName("w1", "w1", " "), nullopt);
}

TEST(ResolveLibrarySafetyTest, WorkspaceSyncTarget)
{
    // Shared by the rows that fail the first check, which gives one message for a foreign
    // connection, no connection and a blank library name.
    const string noLibrary = "This workspace has no cloud Resolve library yet. Create it under Resolve Library, then "
                             "create it in Resolve → Project Manager → Network (PostgreSQL, 127.0.0.1:5432).";
    struct Case {
        const char* name;
        optional<string> connectionWorkspaceId;
        optional<string> library;
        optional<string> database;
        optional<string> host;
        bool ready;
        WorkspaceSyncTarget expected;
    };
    // Each blocked row but the last breaks one condition and meets the others, so its message can
    // come from that check alone. The last breaks them all, and the first check's message must
    // win.
    const Case cases[] = {
        {"another workspace's connection", "w2", "Lib", "Lib", "127.0.0.1", true, WorkspaceSyncTarget::blocked(noLibrary)},
        {"no connection", nullopt, "Lib", "Lib", "127.0.0.1", true, WorkspaceSyncTarget::blocked(noLibrary)},
        {"blank library name", "w1", " ", "Lib", "127.0.0.1", true, WorkspaceSyncTarget::blocked(noLibrary)},
        {"library not set up", "w1", " Lib ", "Lib", "127.0.0.1", false,
         WorkspaceSyncTarget::blocked("“Lib” isn’t set up yet. Create it in Resolve → Project Manager → Add Project "
                                      "Library → Network; Orvo finishes setup and syncs after that.")},
        {"Resolve on another library", "w1", "Lib", " Other ", "127.0.0.1", true,
         WorkspaceSyncTarget::blocked("Resolve has “Other” open, not this workspace’s library “Lib”. Open “Lib” in "
                                      "Project Manager → Network, then sync.")},
        {"Resolve on no library", "w1", "Lib", nullopt, "127.0.0.1", true,
         WorkspaceSyncTarget::blocked("Resolve has no library open, not this workspace’s library “Lib”. Open “Lib” "
                                      "in Project Manager → Network, then sync.")},
        {"library names compare exactly", "w1", "Lib", "lib", "127.0.0.1", true,
         WorkspaceSyncTarget::blocked("Resolve has “lib” open, not this workspace’s library “Lib”. Open “Lib” in "
                                      "Project Manager → Network, then sync.")},
        {"loopback address", "w1", "Lib", "Lib", " 127.0.0.1 ", true, WorkspaceSyncTarget::ready("Lib")},
        {"localhost in capitals with a trailing blank", "w1", " Lib", "Lib ", "LOCALHOST ", true,
         WorkspaceSyncTarget::ready("Lib")},
        {"IPv6 loopback", "w1", "Lib", "Lib", "::1", true, WorkspaceSyncTarget::ready("Lib")},
        {"another host", "w1", "Lib", "Lib", "DB.Example.com", true,
         WorkspaceSyncTarget::blocked("“Lib” is open from db.example.com, not Orvo’s 127.0.0.1:5432 connection. Open "
                                      "the 127.0.0.1 entry in Project Manager, then sync.")},
        {"no host", "w1", "Lib", "Lib", " ", true,
         WorkspaceSyncTarget::blocked("“Lib” is open from an unknown host, not Orvo’s 127.0.0.1:5432 connection. "
                                      "Open the 127.0.0.1 entry in Project Manager, then sync.")},
        {"a missing library hides a wrong host", "w2", "Lib", "Other", "remote", false,
         WorkspaceSyncTarget::blocked(noLibrary)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(workspaceSyncTarget("w1", c.connectionWorkspaceId, c.library, c.database, c.host, c.ready), c.expected)
            << c.name;
    }
}

} // namespace
