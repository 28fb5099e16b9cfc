/*
 * Runs the agent against fakes for the shell, the forwarder, the launcher's workspace and the
 * sleep hold, while the status files are really written and read. A test usually writes a file as
 * the main application or the forwarder would, calls tick() to move the clock and run the agent
 * once, then checks what the fakes recorded. The clock is the fixture's own, so ages and grace
 * times are exact without waiting. Tests that need a session bus start a private one, and the
 * quitting tests measure or use real time.
 */
#include "OrvoResolveHelper/ResolveHelperAgent.h"

#include "OrvoResolveHelper/HelperTestFakes.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/AutostartEntries.h"
#include "Platform/Process/DistributedNotifications.h"
#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "Resolve/HelperFiles/ResolveActivitySnapshot.h"
#include "Resolve/HelperFiles/ResolveHelperOwnership.h"
#include "Resolve/HelperFiles/ResolveHelperStatus.h"
#include "Resolve/HelperFiles/ResolveRenderOfferStore.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/WorkflowFileTest.h"

#include <thread>

using namespace std::chrono_literals;

namespace {

using Posted = std::vector<std::pair<std::string, std::string>>;
using Arguments = std::vector<std::string>;
using CloudState = ResolveCloudStatus::State;

// The agent is declared last and so destroyed first, while the shell, the hold count and the clock
// it works with still exist.
class ResolveHelperAgentTest : public WorkflowFileTest {
protected:
    // With the variable unset the XDG default applies, the .config folder under the home
    // directory, whatever the environment outside the test says.
    ResolveHelperAgentTest() { environment.set("XDG_CONFIG_HOME", std::nullopt); }

    // An empty notify selects the recorder. The agent owns the fake forwarder, so the raw pointer
    // kept here is valid only as long as the agent lives.
    void startAgent(ResolveHelperAgent::Notify notify = {}, DistributedNotifications::Observer* observer = nullptr)
    {
        auto fake = std::make_unique<FakeForwarder>();
        forwarder = fake.get();
        // Each hold the agent takes is a CountedLock on the fixture's count, so locks tells how
        // many are held at the moment.
        const auto acquire = [this]() -> ResolveKeepAwake::Hold { return std::make_shared<CountedLock>(locks); };
        agent = std::make_unique<ResolveHelperAgent>(std::move(fake), OrvoAppLauncher(orvo, workspace.workspace()),
                                                     notify ? notify : notifications.notify(), acquire);
        agent->start(shell, observer);
    }

    // The clock moves before the agent runs, so a stamp written just before the call is already
    // `advance` older when the agent judges it.
    void tick(std::chrono::seconds advance = 2s)
    {
        now += advance;
        agent->tick();
    }

    void writeStatus() { ResolveHelperStatus::write(status); }

    // Puts the status file in place as the forwarder would; the fake forwarder's state is not
    // touched by it.
    void writeCloud(CloudState state, const std::string& message = "")
    {
        ResolveCloudStatus cloud = ResolveCloudStatus::off();
        cloud.state = state;
        cloud.message = message;
        ResolveCloudLibraryFiles::writeStatus(cloud);
    }

    // A status of the main application with an open project, stamped `age` ago.
    void writeOpenProject(std::string project, std::chrono::seconds age, bool fraction = true)
    {
        status.openProject = std::move(project);
        status.updatedAt = Iso8601::formatUTC(now - age, fraction);
        writeStatus();
    }

    // The target version 3 shows up as “v3” in the notification text, and the default state
    // pending is the one that pops the panel.
    ResolveRenderOffer offer(std::string id, ResolveRenderOffer::State state = ResolveRenderOffer::State::pending)
    {
        ResolveRenderOffer offer;
        offer.id = std::move(id);
        offer.state = state;
        offer.filePath = "/renders/A.mov";
        offer.fileName = "A.mov";
        offer.targetVersion = 3;
        offer.updatedAt = now;
        return offer;
    }

    const OrvoApplication orvo{"/opt/Orvo.app", {"/opt/Orvo.app/Contents/MacOS/Orvo"}, "/opt/Orvo.app/Contents/MacOS/Orvo"};
    Date now = Clock::now();
    // Reads `now` at each call, so changing the field is enough to move the agent's time.
    Clock::Override clock{[this] { return now; }};
    FakeWorkspace workspace;
    FakeShell shell;
    Notifications notifications;
    FakeForwarder* forwarder = nullptr;
    int locks = 0;
    ResolveHelperSnapshot status = ResolveHelperSnapshot::empty();
    std::unique_ptr<ResolveHelperAgent> agent;
};

TEST_F(ResolveHelperAgentTest, IdleWithoutFilesShowsTheEmptyRecordsAndAnnouncesNothing)
{
    DistributedNotifications::Recorder posts;
    startAgent();
    // With no offer and no activity the tool tip falls through to the status line of the empty
    // snapshot.
    EXPECT_EQ(shell.toolTips.back(), "Resolve helper idle");
    EXPECT_TRUE(shell.ticking);
    EXPECT_EQ(forwarder->reloads, 1);
    const auto& model = agent->panelModel();
    EXPECT_EQ(model.helper(), ResolveHelperSnapshot::empty());
    EXPECT_EQ(model.activity(), ResolveActivitySnapshot::empty());
    EXPECT_EQ(model.cloud(), ResolveCloudStatus::off());
    EXPECT_FALSE(model.renderOffer());
    EXPECT_TRUE(model.keepAwake());
    // The main application is not running: started in the background, once.
    EXPECT_EQ(workspace.spawned, (std::vector<Arguments>{{"/opt/Orvo.app/Contents/MacOS/Orvo", "--resolve-daemon"}}));

    tick();
    tick();
    // One reload from start() and one from each of the two ticks. The launcher was asked just as
    // often to keep the main application running, yet spawned it once.
    EXPECT_EQ(forwarder->reloads, 3);
    EXPECT_EQ(workspace.spawned.size(), 1u);
    EXPECT_TRUE(notifications.posted.empty());
    EXPECT_TRUE(posts.posted().empty());
    EXPECT_EQ(shell.panelShows, 0);
}

// Each case departs from the fresh one in a single point, so a wrong answer names the condition
// that failed.
TEST_F(ResolveHelperAgentTest, AProjectIsOpenOnlyWithAFreshFractionalStampAndAListeningForwarder)
{
    struct Case {
        const char* name;
        std::optional<std::string> project;
        std::chrono::seconds age;
        bool fraction;
        CloudState cloud;
        bool open;
    };
    const Case cases[] = {
        {"fresh", "Reel", 10s, true, CloudState::listening, true},
        {"599 s", "Reel", 599s, true, CloudState::listening, true},
        {"600 s", "Reel", 600s, true, CloudState::listening, false},
        {"in the future", "Reel", -30s, true, CloudState::listening, true},
        {"whole seconds", "Reel", 10s, false, CloudState::listening, false},
        {"empty project", "", 10s, true, CloudState::listening, false},
        {"no project", std::nullopt, 10s, true, CloudState::listening, false},
        {"forwarder off", "Reel", 10s, true, CloudState::off, false},
        {"forwarder starting", "Reel", 10s, true, CloudState::starting, false},
    };
    startAgent();
    for (const auto& c : cases) {
        status.openProject = c.project;
        // The 2 s make up for the step tick() takes before the agent looks. In the 600 s case the
        // stamp is written as 598 s old and is 600 s old when compared, which is just too old.
        status.updatedAt = Iso8601::formatUTC(now + 2s - c.age, c.fraction);
        writeStatus();
        writeCloud(c.cloud);
        tick();
        EXPECT_EQ(agent->resolveProjectIsOpen(), c.open) << c.name;
    }
    // An unreadable stamp says nothing either.
    status.updatedAt = "yesterday";
    writeStatus();
    tick();
    EXPECT_FALSE(agent->resolveProjectIsOpen());
}

TEST_F(ResolveHelperAgentTest, UploadsAndSavesAreAnnouncedOncePerChange)
{
    status.lastUploadedAt = "u1";
    status.lastSavedAt = "s1";
    writeStatus();
    // start() takes u1 and s1 as the state to compare with, so the tick after it sees no change.
    startAgent();
    tick();
    EXPECT_TRUE(notifications.take().empty()) << "stamps already there at start";

    status.lastUploadedAt = "u2";
    writeStatus();
    tick();
    // The second tick finds u2 in both the previous and the current snapshot and stays silent. No
    // project is named yet, so the text falls back to “library”.
    tick();
    status.lastUploadedProject = "Spring";
    status.lastUploadedAt = "u3";
    writeStatus();
    tick();
    EXPECT_EQ(notifications.take(), (Posted{{"Resolve library uploaded", "“library” is on the workspace cloud."},
                                            {"Resolve library uploaded", "“Spring” is on the workspace cloud."}}));

    // The first s2 is new, the second is unchanged, and s1 differs from both the previous stamp
    // and the last one announced: two announcements from three ticks. Going back to s2 afterwards
    // makes the third.
    for (const char* stamp : {"s2", "s2", "s1"}) {
        status.lastSavedAt = stamp;
        writeStatus();
        tick();
    }
    status.openProject = "Reel 2";
    status.lastSavedAt = "s2";
    writeStatus();
    tick();
    EXPECT_EQ(notifications.take(), (Posted{{"Resolve saved", "“project” was saved locally — uploading…"},
                                            {"Resolve saved", "“project” was saved locally — uploading…"},
                                            {"Resolve saved", "“Reel 2” was saved locally — uploading…"}}));
}

TEST_F(ResolveHelperAgentTest, AnUploadErrorIsAnnouncedUntilADifferentOneCame)
{
    status.lastError = "E1";
    writeStatus();
    startAgent();
    // start() reads the error but announces nothing; the first tick does.
    EXPECT_TRUE(notifications.posted.empty());
    // The empty error neither speaks nor clears the memory, so the E1 after it is silent. E1 is
    // told again only once E2 has been announced in between.
    const std::pair<std::optional<std::string>, bool> steps[] = {
        {"E1", true}, {"E1", false}, {"", false}, {"E1", false}, {"E2", true}, {"E1", true}, {std::nullopt, false},
    };
    for (const auto& [error, announced] : steps) {
        status.lastError = error;
        writeStatus();
        tick();
        const Posted expected = announced ? Posted{{"Resolve upload failed", *error}} : Posted{};
        EXPECT_EQ(notifications.take(), expected) << error.value_or("(none)");
    }
}

TEST_F(ResolveHelperAgentTest, CloudLibraryFailuresAreAnnouncedOnceUntilTheForwarderListensAgain)
{
    startAgent();
    struct Step {
        CloudState state;
        const char* message;
        bool announced;
    };
    // The same message is told again after listening, but not after off. The busy port and the
    // error share one memory, so N as an error is silent after N as a busy port.
    const Step steps[] = {
        {CloudState::error, "M", true},     {CloudState::error, "M", false},   {CloudState::listening, "", false},
        {CloudState::error, "M", true},     {CloudState::off, "off", false},   {CloudState::error, "M", false},
        {CloudState::starting, "", false},  {CloudState::portBusy, "N", true}, {CloudState::error, "N", false},
    };
    for (const auto& step : steps) {
        writeCloud(step.state, step.message);
        tick();
        const Posted expected = step.announced ? Posted{{"Cloud library unavailable", step.message}} : Posted{};
        EXPECT_EQ(notifications.take(), expected) << rawValue(step.state) << " " << step.message;
    }
    EXPECT_EQ(agent->panelModel().cloud().state, CloudState::error);
}

// The status is written anew before each of the five busy ticks, as by a forwarder that keeps
// retrying, and it must still give one line.
TEST_F(ResolveHelperAgentTest, ABusyPortIsLoggedOnceWhenItBeginsAndOnceWhenItEnds)
{
    startAgent();
    testing::internal::CaptureStderr();
    // The loop variable hides the fixture's tick(), hence the call through `this`.
    for (int tick = 0; tick < 5; ++tick) {
        writeCloud(CloudState::portBusy, "Port 5432 is in use");
        this->tick();
    }
    writeCloud(CloudState::listening);
    tick();
    tick();
    const std::string log = testing::internal::GetCapturedStderr();
    const auto times = [&](const std::string& text) {
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    };
    // The beginning and the end of the line are searched for separately: if some program on the
    // machine holds the port, its name and pid stand between them.
    EXPECT_EQ(times("resolve-helper: Port 5432 is in use"), 1) << log;
    EXPECT_EQ(times(": the cloud library is offline until it is free\n"), 1) << log;
    EXPECT_EQ(times("resolve-helper: Port 5432 no longer keeps the cloud library offline\n"), 1) << log;
}

TEST_F(ResolveHelperAgentTest, ButtonsWhoseRequestsFindNoSessionBusSaySoOnceUntilOneGoesOut)
{
    // The address names a socket that does not exist, and without XDG_RUNTIME_DIR there is no
    // default bus socket to fall back on.
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus").set("XDG_RUNTIME_DIR", std::nullopt);
    ResolveRenderOfferStore::write(offer("r1"));
    startAgent();
    const auto& model = agent->panelModel();
    // Goes through the model's callbacks as the panel does, so the wiring made by start() is
    // tested too.
    const auto pressAll = [&](int times) {
        for (int press = 0; press < times; ++press) {
            model.onSync();
            model.onUploadRender();
            model.onDismissRender();
        }
    };
    const auto said = [](const std::string& log, const std::string& button) {
        const std::string text = "resolve-helper: “" + button + "” did nothing: without a session bus no request reaches Orvo\n";
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    };
    testing::internal::CaptureStderr();
    pressAll(3);
    std::string log = testing::internal::GetCapturedStderr();
    // Each button is remembered by itself, so three presses of three buttons give one line for
    // each, not one for all.
    for (const char* button : {"Sync now", "Upload", "Not now"}) EXPECT_EQ(said(log, button), 1) << button << "\n" << log;

    // Once a request goes out, the next that finds no bus is told again.
    {
        PrivateSessionBus bus;
        ASSERT_FALSE(bus.address().empty());
        testing::internal::CaptureStderr();
        // These requests go out and take the three buttons out of the agent's set. The bus ends
        // with the block, so the presses after it fail and are logged anew.
        pressAll(1);
        log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.find("did nothing"), std::string::npos) << log;
    }
    testing::internal::CaptureStderr();
    pressAll(2);
    log = testing::internal::GetCapturedStderr();
    for (const char* button : {"Sync now", "Upload", "Not now"}) EXPECT_EQ(said(log, button), 1) << button << "\n" << log;
}

TEST_F(ResolveHelperAgentTest, ARenderOfferPopsThePanelEachTimeItBecomesPendingAndIsAnnouncedOnce)
{
    ResolveRenderOfferStore::write(offer("r1"));
    startAgent();
    // No offer was known before start(), so the pending one it reads counts as new and pops the
    // panel before any tick.
    EXPECT_EQ(shell.panelShows, 1);
    EXPECT_EQ(notifications.take(), (Posted{{"Resolve render finished", "Upload “A.mov” as v3?"}}));
    EXPECT_EQ(shell.toolTips.back(), "Orvo · Render ready");

    shell.closePanel();
    tick();
    tick();
    // The offer was pending at the tick before as well, so a panel the user closed stays closed.
    EXPECT_EQ(shell.panelShows, 1);

    ResolveRenderOfferStore::write(offer("r1", ResolveRenderOffer::State::failed));
    tick();
    ResolveRenderOfferStore::write(offer("r1"));
    tick();
    // Coming back from failed makes the offer newly pending and pops the panel a second time. The
    // id was announced already, so no notification follows.
    EXPECT_EQ(shell.panelShows, 2);
    EXPECT_TRUE(notifications.take().empty());

    // Already showing: not shown again, but a new offer is announced.
    auto matched = offer("r2");
    // The exact match selects the other wording, and without a target version the label reads “new
    // version”. The offer's own message takes the place of the default tool tip.
    matched.perfectMatch = true;
    matched.targetVersion.reset();
    matched.message = "Matches the expected output";
    ResolveRenderOfferStore::write(matched);
    tick();
    EXPECT_EQ(shell.panelShows, 2);
    EXPECT_EQ(notifications.take(), (Posted{{"Resolve render finished", "Exact match — uploading new version…"}}));
    EXPECT_EQ(shell.toolTips.back(), "Matches the expected output");

    // A dismissed offer leaves the tool tip to the activity, then to the status line.
    ResolveRenderOfferStore::write(offer("r2", ResolveRenderOffer::State::dismissed));
    status.statusLine = "Watching Resolve";
    writeStatus();
    tick();
    EXPECT_EQ(shell.toolTips.back(), "Watching Resolve");
    ResolveActivitySnapshot activity;
    activity.updatedAt = now;
    activity.resolveProjectName = "";
    ResolveActivitySnapshot::write(activity);
    tick();
    // A name that is set but empty still counts as a name, so the tip is the bare prefix and not
    // the status line.
    EXPECT_EQ(shell.toolTips.back(), "Orvo · ");
    activity.projectName = "Spring";
    ResolveActivitySnapshot::write(activity);
    tick();
    // The activity's own project name goes before the Resolve project name, which is still set
    // here.
    EXPECT_EQ(shell.toolTips.back(), "Orvo · Spring");
}

// Tool tip and panel depend on the tray item, the notification does not. Start and tick both see
// the offer, yet it is announced once, and togglePanel() returns without showing anything.
TEST_F(ResolveHelperAgentTest, WithoutATrayOffersAreStillAnnouncedButNothingPops)
{
    shell.statusItem = false;
    ResolveRenderOfferStore::write(offer("r1"));
    startAgent();
    tick();
    EXPECT_EQ(shell.panelShows, 0);
    EXPECT_TRUE(shell.toolTips.empty());
    EXPECT_EQ(notifications.take().size(), 1u);
    agent->togglePanel();
    EXPECT_EQ(shell.panelShows, 0);
}

TEST_F(ResolveHelperAgentTest, ThePanelsButtonsBecomeRequestsToTheMainApplication)
{
    // With the main application already running, the launcher has nothing to start, so the
    // requests below must spawn nothing.
    workspace.runningExecutables.insert(orvo.executable);
    ResolveRenderOfferStore::write(offer("r1"));
    DistributedNotifications::Recorder posts;
    startAgent();
    auto& model = agent->panelModel();
    model.onSync();
    model.onUploadRender();
    model.onDismissRender();
    // Recorded in the order of the presses. The two render requests carry the offer's id, the sync
    // request an empty text.
    const std::vector<DistributedNotifications::Notification> expected{
        {"com.stavra.orvo.resolve-helper.sync-now", ""},
        {"com.stavra.orvo.resolve-render-offer.upload", "r1"},
        {"com.stavra.orvo.resolve-render-offer.dismiss", "r1"},
    };
    EXPECT_EQ(posts.posted(), expected);
    EXPECT_TRUE(workspace.spawned.empty());

    // Opened by the pending offer at start, which gives onOpenOrvo() a panel to close.
    EXPECT_TRUE(shell.panelVisible);
    model.onOpenOrvo();
    EXPECT_FALSE(shell.panelVisible);
    EXPECT_TRUE(ResolveHelperStatus::hasPendingShowMainWindow(20));
    EXPECT_EQ(workspace.spawned, (std::vector<Arguments>{{"xdg-open", "stavra-orvo://open"}}));

    agent->togglePanel();
    EXPECT_TRUE(shell.panelVisible);
    agent->togglePanel();
    EXPECT_FALSE(shell.panelVisible);
}

// The fake hold is counted, so 1 means that the machine is kept awake and 0 that it may sleep.
TEST_F(ResolveHelperAgentTest, KeepsTheMachineAwakeWhileACloudProjectIsOpenAndThroughTheGrace)
{
    writeCloud(CloudState::listening);
    writeOpenProject("Reel", 1s);
    startAgent();
    EXPECT_EQ(locks, 0) << "the first hold comes with the first tick";
    tick();
    EXPECT_EQ(locks, 1);

    status.openProject.reset();
    writeStatus();
    // The tick that first sees no project begins the grace. The next comes 118 s later and still
    // holds; the one after makes it 120 s and lets go.
    tick();  // grace starts
    tick(118s);
    EXPECT_EQ(locks, 1);
    tick(2s);
    EXPECT_EQ(locks, 0);

    writeOpenProject("Reel", 1s);
    tick();
    EXPECT_EQ(locks, 1);
    agent->panelModel().onToggleKeepAwake();
    // The hold changes within the toggle itself, with no tick between. The tick further down shows
    // that an open project does not take it back while the setting is off.
    EXPECT_EQ(locks, 0);
    EXPECT_FALSE(agent->panelModel().keepAwake());
    EXPECT_FALSE(ResolveKeepAwake::isEnabled());
    tick();
    EXPECT_EQ(locks, 0);
    agent->panelModel().onToggleKeepAwake();
    EXPECT_EQ(locks, 1);
    EXPECT_TRUE(agent->panelModel().keepAwake());
}

TEST_F(ResolveHelperAgentTest, QuittingFromThePanelTurnsTheHelperOffAndWaitsForTheForwarder)
{
    store(AutostartEntries::path("com.stavra.orvo.resolve-helper"), "[Desktop Entry]\nExec=OrvoResolveHelper\n");
    writeCloud(CloudState::listening);
    writeOpenProject("Reel", 1s);
    startAgent();
    tick();
    ASSERT_EQ(locks, 1);
    // The forwarder stops on its own queue, a moment later.
    std::thread queue;
    // The off status comes 300 ms after stop(), well inside the 1000 ms the agent waits, so the
    // wait has to end through the file and not through its limit.
    forwarder->onStop = [&] {
        queue = std::thread([this] {
            std::this_thread::sleep_for(300ms);
            writeCloud(CloudState::off, "Cloud library off");
        });
    };
    std::optional<CloudState> stateAtExit;
    // Read at the moment of termination: it would still be listening if the agent ended the shell
    // without waiting.
    shell.onTerminate = [&] { stateAtExit = ResolveCloudLibraryFiles::loadStatus().state; };

    agent->panelModel().onQuit();
    // The thread must be joined before it is destroyed, or std::thread ends the whole test
    // program.
    queue.join();
    EXPECT_TRUE(shell.terminated);
    EXPECT_EQ(stateAtExit, CloudState::off);
    EXPECT_EQ(forwarder->stops, 1);
    EXPECT_EQ(locks, 0);
    EXPECT_FALSE(shell.ticking);
    EXPECT_FALSE(shell.statusItem);
    // The mark and the missing autostart entry are what keep the helper off after this way of
    // quitting.
    EXPECT_TRUE(ResolveHelperOwnership::isOffByUser());
    EXPECT_FALSE(Files::itemExists(AutostartEntries::path("com.stavra.orvo.resolve-helper")));
}

TEST_F(ResolveHelperAgentTest, QuittingDoesNotWaitLongForAForwarderThatNeverReportsOff)
{
    // Nothing here writes off after stop(), so the file keeps saying listening and the wait runs
    // to its limit.
    writeCloud(CloudState::listening);
    startAgent();
    const auto begin = std::chrono::steady_clock::now();
    agent->quitFromOrvo();
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(shell.terminated);
    // The limit is 1000 ms, so the lower bound shows that the agent did wait; the wide upper bound
    // leaves room for a slow machine.
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 10s); // not for ever
}

TEST_F(ResolveHelperAgentTest, TheQuitNotificationEndsTheHelperWithoutTurningItOff)
{
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    store(AutostartEntries::path("com.stavra.orvo.resolve-helper"), "[Desktop Entry]\nExec=OrvoResolveHelper\n");
    DistributedNotifications::Observer observer;
    ASSERT_TRUE(observer.connected());
    startAgent({}, &observer);

    // Posted by another program, as the main application would.
    const auto sent = Subprocess::run({"dbus-send", "--session", "--type=signal", "/com/stavra/orvo",
                                       "com.stavra.orvo.Notifications.Posted",
                                       "string:com.stavra.orvo.resolve-helper.quit", "string:"});
    ASSERT_EQ(sent.exitStatus, 0) << sent.err;
    // The handler runs inside process(), so the test has to pump the observer itself: up to 300
    // rounds of 100 ms, about 30 s, ending as soon as the shell is terminated.
    for (int i = 0; i < 300 && !shell.terminated; ++i) observer.process(100ms);
    EXPECT_TRUE(shell.terminated);
    EXPECT_EQ(forwarder->stops, 1);
    // Unlike the quit from the panel, this one leaves both the mark and the autostart entry as
    // they were, so the helper starts again at the next login.
    EXPECT_FALSE(ResolveHelperOwnership::isOffByUser());
    EXPECT_TRUE(Files::itemExists(AutostartEntries::path("com.stavra.orvo.resolve-helper")));
}

TEST_F(ResolveHelperAgentTest, NotificationBodiesReachTheServerAsTextNotMarkup)
{
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    // The monitor has to listen before the agent posts, as it sees only the calls made from then
    // on.
    const auto monitor = bus.monitor("type='method_call',interface='org.freedesktop.Notifications'");
    ASSERT_TRUE(monitor);
    startAgent(ResolveHelperAgent::desktopNotify());
    status.lastError = "<b>Disk</b> & co";
    writeStatus();
    tick();
    const auto arguments = PrivateSessionBus::nextArguments(*monitor, "member=Notify", 5);
    ASSERT_EQ(arguments.size(), 5u);
    // The arguments of Notify are the application's name, the replaced id, the icon, the title and
    // the body, so 3 is the title and 4 the body. The body may carry markup by the desktop
    // standard, so its special characters must arrive escaped.
    EXPECT_EQ(arguments[3], "   string \"Resolve upload failed\"");
    EXPECT_EQ(arguments[4], "   string \"&lt;b&gt;Disk&lt;/b&gt; &amp; co\"");
}

} // namespace
