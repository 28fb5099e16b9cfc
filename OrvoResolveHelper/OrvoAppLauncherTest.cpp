/*
 * Runs the launcher against fake processes whose ends and exit statuses each test decides. The
 * usual sequence is to call openOrvo() or keepOrvoRunning(), mark the last pid as ended, and call
 * keepOrvoRunning() again, since the launcher notices an end only there. The recorded argument
 * lists show what was started, and the captured standard error shows what was logged and how
 * often.
 */
#include "OrvoResolveHelper/OrvoAppLauncher.h"

#include "OrvoResolveHelper/HelperTestFakes.h"
#include "Platform/Process/DistributedNotifications.h"
#include "Resolve/HelperFiles/ResolveHelperStatus.h"
#include "TestSupport/WorkflowFileTest.h"

namespace {

using Arguments = std::vector<std::string>;

class OrvoAppLauncherTest : public WorkflowFileTest {
protected:
    // Location, command and executable, in that order. The executable is what the tests put into
    // runningExecutables to make the application look started by someone else.
    const OrvoApplication orvo{"/opt/Orvo.app", {"/opt/Orvo.app/Contents/MacOS/Orvo"}, "/opt/Orvo.app/Contents/MacOS/Orvo"};
    const Arguments daemonStart{"/opt/Orvo.app/Contents/MacOS/Orvo", "--resolve-daemon"};
    const Arguments plainStart{"/opt/Orvo.app/Contents/MacOS/Orvo"};
    // Pids begin at 1000, and each successful spawn takes the next one, xdg-open included;
    // lastPid() is therefore whichever program was started last.
    FakeWorkspace fake;
    DistributedNotifications::Recorder posts;
};

TEST_F(OrvoAppLauncherTest, StartsTheApplicationInTheBackgroundOnlyWhileItIsNotRunning)
{
    OrvoAppLauncher launcher(orvo, fake.workspace());
    launcher.keepOrvoRunning();
    EXPECT_EQ(fake.spawned, std::vector<Arguments>{daemonStart});

    // Still starting: not yet among the user's programs, yet not started twice.
    launcher.keepOrvoRunning();
    launcher.keepOrvoRunning();
    EXPECT_EQ(fake.spawned.size(), 1u);

    // It ended (crashed, or quit by the user): started again.
    fake.ended[fake.lastPid()] = 1;
    // One call does both steps: it reaps pid 1000, then finds nothing running and starts pid 1001.
    launcher.keepOrvoRunning();
    EXPECT_EQ(fake.spawned.size(), 2u);

    // Started by someone else and running: left alone.
    fake.ended[fake.lastPid()] = 0;
    // Pid 1001 has ended as well, so only the check by executable can hold back a third start.
    fake.runningExecutables.insert(orvo.executable);
    launcher.keepOrvoRunning();
    EXPECT_EQ(fake.spawned.size(), 2u);
}

TEST_F(OrvoAppLauncherTest, AShowRequestYoungerThan20SecondsHoldsTheStartBack)
{
    // An age of 5 is under the limit of 20 and blocks the start; 25 is over it and lets the start
    // through. A new fake for each age keeps their starts apart.
    for (const auto& [age, starts] : {std::pair{5, false}, std::pair{25, true}}) {
        SCOPED_TRACE(age);
        FakeWorkspace workspace;
        OrvoAppLauncher launcher(orvo, workspace.workspace());
        ResolveHelperStatus::requestShowMainWindow();
        // Moving the file's modification time back gives the request its age without waiting.
        setModified(ResolveHelperStatus::showMainWindowURL(), Clock::now() - std::chrono::seconds(age));
        launcher.keepOrvoRunning();
        EXPECT_EQ(!workspace.spawned.empty(), starts);
    }
}

TEST_F(OrvoAppLauncherTest, OpeningAsksThroughTheURLAndStartsTheApplicationWhenNothingHandlesIt)
{
    OrvoAppLauncher launcher(orvo, fake.workspace());
    launcher.openOrvo();
    EXPECT_TRUE(ResolveHelperStatus::hasPendingShowMainWindow(20));
    EXPECT_EQ(posts.posted(), (std::vector<DistributedNotifications::Notification>{{"com.stavra.orvo.show-main-window", ""}}));
    EXPECT_EQ(fake.spawned, (std::vector<Arguments>{{"xdg-open", "stavra-orvo://open"}}));

    // xdg-open has not ended yet, then ends well: nothing more.
    launcher.keepOrvoRunning();
    fake.ended[fake.lastPid()] = 0;
    // Nothing counts as running now, yet no background start follows, because the show request
    // written by openOrvo() is still pending.
    launcher.keepOrvoRunning();
    EXPECT_EQ(fake.spawned.size(), 1u);

    // No handler for the scheme: the application itself, in front (the show request
    // keeps the background start away).
    launcher.openOrvo();
    fake.ended[fake.lastPid()] = 4;
    // Pids 1000 and 1001 were both xdg-open. This call reaps 1001 with status 4 and starts the
    // application as pid 1002, without the daemon argument.
    launcher.keepOrvoRunning();
    EXPECT_EQ(fake.spawned.back(), plainStart);
    launcher.keepOrvoRunning();
    EXPECT_EQ(fake.spawned.size(), 3u);

    // xdg-open cannot even start: the application at once (here it cannot either).
    FakeWorkspace broken;
    broken.spawnFails = true;
    OrvoAppLauncher brokenLauncher(orvo, broken.workspace());
    brokenLauncher.openOrvo();
    // The fake records only spawns that succeed, so the failed xdg-open and the failed application
    // both leave the list empty.
    EXPECT_TRUE(broken.spawned.empty());
}

TEST_F(OrvoAppLauncherTest, OpeningNeverStartsASecondCopyBesideARunningOne)
{
    // Running by itself (started before this helper), or started by this helper and
    // still running: xdg-open finding no handler leaves the show request to it.
    for (const bool startedHere : {false, true}) {
        SCOPED_TRACE(startedHere);
        FakeWorkspace workspace;
        OrvoAppLauncher launcher(orvo, workspace.workspace());
        // Each case exercises one half of orvoIsRunning(): a pid remembered in launched_, or an
        // executable found among the running programs.
        if (startedHere) launcher.launchOrvo(true);
        else workspace.runningExecutables.insert(orvo.executable);
        const size_t before = workspace.spawned.size();
        launcher.openOrvo();
        // The last pid is xdg-open in both cases: 1000 when the application runs by itself, 1001
        // when the launcher started it first. The application's own pid is never marked as ended.
        workspace.ended[workspace.lastPid()] = 4;
        launcher.keepOrvoRunning();
        EXPECT_EQ(workspace.spawned.size(), before + 1) << "only xdg-open";
        EXPECT_EQ(workspace.spawned.back().front(), "xdg-open");
    }
}

// How often a text appears in what the block wrote on standard error (the log).
template <typename Block>
int timesLogged(const std::string& text, Block block)
{
    // Only what the block writes is counted, so messages from earlier blocks do not matter.
    // Captures cannot nest: a block must not call timesLogged() itself.
    testing::internal::CaptureStderr();
    block();
    const std::string log = testing::internal::GetCapturedStderr();
    int count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

TEST_F(OrvoAppLauncherTest, WithoutAnApplicationNothingStartsTheLogSaysSoOnceAndOpeningTellsTheUser)
{
    Notifications notifications;
    OrvoAppLauncher launcher(std::nullopt, fake.workspace(), notifications.notify());
    EXPECT_EQ(timesLogged("Orvo not found: No desktop entry com.stavra.orvo.desktop was found on this computer.",
                          [&] {
                              // All six calls reach launchOrvo() without an application, and
                              // toldMissing_ lets only the first one log.
                              for (int tick = 0; tick < 5; ++tick) launcher.keepOrvoRunning();
                              launcher.launchOrvo(true);
                          }),
              1);
    EXPECT_TRUE(fake.spawned.empty());
    // A background start that finds no application is logged but does not disturb the user; only
    // opening notifies.
    EXPECT_TRUE(notifications.take().empty());

    // "Open Orvo" with nothing to handle the URL: the user hears why nothing opens.
    launcher.openOrvo();
    fake.ended[fake.lastPid()] = 4;
    // The notification comes from this call, not from openOrvo(), because the exit status of
    // xdg-open is first seen here.
    launcher.keepOrvoRunning();
    EXPECT_EQ(notifications.take(), (std::vector<std::pair<std::string, std::string>>{
                                        {"Can’t open Orvo", "No desktop entry com.stavra.orvo.desktop was found on this computer."}}));
    // Nor can xdg-open start at all.
    FakeWorkspace broken;
    broken.spawnFails = true;
    OrvoAppLauncher brokenLauncher(std::nullopt, broken.workspace(), notifications.notify());
    brokenLauncher.openOrvo();
    // When xdg-open cannot be spawned, openOrvo() falls back immediately, so no keepOrvoRunning()
    // is needed before the user is told.
    EXPECT_EQ(notifications.take().size(), 1u);
}

TEST_F(OrvoAppLauncherTest, AnOpenThatOpensNothingIsLoggedOnceForEachReason)
{
    // The leading space is the one openWithoutURL() puts between the reason's full stop and this
    // text.
    const std::string missing = " No desktop entry com.stavra.orvo.desktop was found on this computer.";
    Notifications notifications;
    fake.spawnFails = true;
    OrvoAppLauncher launcher(std::nullopt, fake.workspace(), notifications.notify());
    EXPECT_EQ(timesLogged("“Open Orvo” did nothing: xdg-open: No such file or directory." + missing,
                          [&] {
                              for (int click = 0; click < 3; ++click) launcher.openOrvo();
                          }),
              1);
    // xdg-open is there now, and nothing handles the URL.
    fake.spawnFails = false;
    // One complete attempt: xdg-open starts, ends with the given status, and the launcher notices.
    const auto openAndEnd = [&](int status) {
        launcher.openOrvo();
        fake.ended[fake.lastPid()] = status;
        launcher.keepOrvoRunning();
    };
    EXPECT_EQ(timesLogged("“Open Orvo” did nothing: xdg-open found nothing that opens stavra-orvo://open (status 3)."
                              + missing,
                          [&] {
                              for (int click = 0; click < 3; ++click) openAndEnd(3);
                          }),
              1);
    // Opened once: the same reason later is told again.
    EXPECT_EQ(timesLogged("“Open Orvo” did nothing", [&] {
                  // Status 0 clears openFailure_, so the status 3 after it is logged again
                  // although it repeats the reason from the block above.
                  openAndEnd(0);
                  openAndEnd(3);
              }),
              1);

    // The application is there, but its program cannot start.
    FakeWorkspace failing;
    OrvoAppLauncher withApplication(orvo, failing.workspace(), notifications.notify());
    EXPECT_EQ(timesLogged("“Open Orvo” did nothing: xdg-open found nothing that opens stavra-orvo://open (status 4). "
                          "Orvo did not start: /opt/Orvo.app/Contents/MacOS/Orvo: No such file or directory",
                          [&] {
                              for (int click = 0; click < 2; ++click) {
                                  withApplication.openOrvo();
                                  failing.ended[failing.lastPid()] = 4;
                                  // Spawning fails only during keepOrvoRunning(), where the
                                  // fallback starts the application. Were it to fail during
                                  // openOrvo() too, the logged reason would be that of xdg-open
                                  // not starting.
                                  failing.spawnFails = true;
                                  withApplication.keepOrvoRunning();
                                  failing.spawnFails = false;
                              }
                          }),
              1);
}

TEST_F(OrvoAppLauncherTest, EveryStartOfTheApplicationIsLogged)
{
    OrvoAppLauncher launcher(orvo, fake.workspace());
    // The newline at the end of the expected text fixes where the command stops; in the second
    // check below it rules out a daemon argument.
    EXPECT_EQ(timesLogged("Started Orvo in the background (pid 1000): /opt/Orvo.app/Contents/MacOS/Orvo --resolve-daemon\n",
                          [&] { launcher.keepOrvoRunning(); }),
              1);
    fake.ended[fake.lastPid()] = 0;
    // Opened through the URL failing: started in front.
    EXPECT_EQ(timesLogged("Started Orvo (pid 1002): /opt/Orvo.app/Contents/MacOS/Orvo\n",
                          [&] {
                              // This spawns xdg-open as pid 1001. The following keepOrvoRunning()
                              // first reaps pid 1000, so the application no longer counts as
                              // running and the fallback may start it as pid 1002.
                              launcher.openOrvo();
                              fake.ended[fake.lastPid()] = 4;
                              launcher.keepOrvoRunning();
                          }),
              1);
}

TEST_F(OrvoAppLauncherTest, AFailingStartIsLoggedOnceWhenItBeginsAndOnceWhenItEnds)
{
    fake.spawnFails = true;
    OrvoAppLauncher launcher(orvo, fake.workspace());
    EXPECT_EQ(timesLogged("Launch Orvo failed", [&] {
                  for (int tick = 0; tick < 5; ++tick) launcher.keepOrvoRunning();
              }),
              1);
    fake.spawnFails = false;
    EXPECT_EQ(timesLogged("Launch Orvo works again", [&] {
                  // The first successful start logs the recovery and clears launchFailure_. The
                  // second one, after the program has ended, also succeeds but has no failure left
                  // to report.
                  launcher.keepOrvoRunning();
                  fake.ended[fake.lastPid()] = 1;
                  launcher.keepOrvoRunning();
              }),
              1);
    EXPECT_EQ(fake.spawned.size(), 2u);
}

} // namespace
