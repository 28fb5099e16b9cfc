// The real program on a real X server (Xvfb, which has no system tray) or Qt's
// offscreen platform, with a private session bus, a temporary home and a stand-in main
// application registered by its desktop entry. A screenshot of the screen lands in the
// build folder. Runs that forward 127.0.0.1:5432 do so in a network namespace of their
// own, so that they never meet a real database or each other.
#include "OrvoResolveHelper/HelperPanelView.h"
#include "OrvoResolveHelper/QtLeakSuppressions.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Processes.h"
#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "Resolve/HelperFiles/ResolveRenderOffer.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/OpenDescriptors.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/TrayDesktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

std::string contents(const std::string& path)
{
    std::string text;
    Files::readAll(path, text);
    return text;
}

void write(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(Files::atomicReplace(path, text, mode)) << path;
}

// Everything under the folder, each item as its content (a folder's: nothing) and its
// modification time to the nanosecond.
std::map<std::string, std::string> filesUnder(const std::string& folder)
{
    std::map<std::string, std::string> items;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat status {};
        if (lstat(item.path().c_str(), &status) != 0) continue;
        items[item.path()] = (S_ISREG(status.st_mode) ? contents(item.path()) : "") + " @"
                             + std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
    }
    return items;
}

// The lines of standard error that hold the text.
int linesWith(const std::string& err, const std::string& text)
{
    std::istringstream lines(err);
    int count = 0;
    for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
    return count;
}

TEST(ResolveHelperEndToEnd, AnswersHelpAndVersionAndRefusesOtherArgumentsWithoutADisplay)
{
    const auto version = Subprocess::run({ORVO_RESOLVE_HELPER_BINARY, "--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("OrvoResolveHelper ", 0), 0u) << version.out;
    const auto help = Subprocess::run({ORVO_RESOLVE_HELPER_BINARY, "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("usage: OrvoResolveHelper [--help | --version]"), std::string::npos) << help.out;
    const auto refused = Subprocess::run({ORVO_RESOLVE_HELPER_BINARY, "--tray"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_TRUE(refused.out.empty());
    EXPECT_NE(refused.err.find("usage: OrvoResolveHelper"), std::string::npos) << refused.err;
}

TEST(ResolveHelperEndToEnd, StartsTheMainApplicationAnnouncesAndQuitsOnRequestUnderX)
{
    if (!Processes::resolveExecutable("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";

    // Xvfb picks a free display itself and tells its number.
    Subprocess xvfb({"Xvfb", "-displayfd", "1", "-screen", "0", "1024x640x24", "-nolisten", "tcp"});
    const auto display = xvfb.readLine(30s);
    ASSERT_TRUE(display && !display->empty()) << "Xvfb did not start";

    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().empty());
    const auto notifications = bus.monitor("type='method_call',interface='org.freedesktop.Notifications'");
    ASSERT_TRUE(notifications);

    TemporaryDirectory temporary;
    const std::string home = temporary / "home";
    const std::string stub = temporary / "stand-in orvo";
    write(stub, "#!/bin/sh\necho $$ > \"$HOME/stub.pid\"\nprintf '%s\\n' \"$@\" > \"$HOME/stub.args\"\nexec sleep 120\n", 0755);
    write(home + "/.local/share/applications/com.stavra.orvo.desktop",
          "[Desktop Entry]\nType=Application\nName=Orvo\nExec=\"" + stub + "\" %U\n");
    ResolveRenderOffer offer;
    offer.id = "r1";
    offer.fileName = "Spring <v3>.mov";
    offer.targetVersion = 3;
    offer.updatedAt = Clock::now();
    write(home + "/.local/share/STAVRA/resolve-render-offer.json", offer.toJson().dump());
    const std::string suppressions = temporary / "leaks.supp";
    write(suppressions, qtLeakSuppressions);

    Subprocess::Options options;
    options.environment = std::vector<std::string>{
        "HOME=" + home,
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "DISPLAY=:" + *display,
        "QT_QPA_PLATFORM=xcb",
        "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
        "LSAN_OPTIONS=suppressions=" + suppressions,
    };
    Subprocess helper({ORVO_RESOLVE_HELPER_BINARY}, options);

    // The main application is not running: started in the background from its entry.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (contents(home + "/stub.args").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(contents(home + "/stub.args"), "--resolve-daemon\n");

    // No tray here, yet the finished render is announced, its file name as text.
    const auto arguments = PrivateSessionBus::nextArguments(*notifications, "member=Notify", 5);
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(arguments[3], "   string \"Resolve render finished\"");
    EXPECT_EQ(arguments[4], "   string \"Upload “Spring &lt;v3&gt;.mov” as v3?\"");

    const std::string screenshot = std::string(ORVO_PANEL_PNG_DIR) + "/xvfb-screen.png";
    std::filesystem::create_directories(ORVO_PANEL_PNG_DIR);
    std::filesystem::remove(screenshot);
    const auto shot = Processes::resolveExecutable("import")
                          ? Subprocess::run({"import", "-display", ":" + *display, "-window", "root", screenshot})
                          : Subprocess::run({"sh", "-c", "xwd -root -display \"$0\" | convert xwd:- \"$1\"", ":" + *display, screenshot});
    EXPECT_EQ(shot.exitStatus, 0) << shot.err;
    EXPECT_GT(std::filesystem::file_size(screenshot), 0u);

    // Still one start after several ticks: the stand-in is starting or running.
    std::this_thread::sleep_for(4500ms);
    EXPECT_EQ(contents(home + "/stub.args"), "--resolve-daemon\n");

    const auto sent = Subprocess::run({"dbus-send", "--session", "--type=signal", "/com/stavra/orvo",
                                       "com.stavra.orvo.Notifications.Posted",
                                       "string:com.stavra.orvo.resolve-helper.quit", "string:"},
                                      {}, {options.environment, {}});
    ASSERT_EQ(sent.exitStatus, 0) << sent.err;
    // The stand-in shares the helper's output pipes: end it so they close.
    const int stubPid = std::atoi(contents(home + "/stub.pid").c_str());
    ASSERT_GT(stubPid, 0);
    kill(stubPid, SIGTERM);
    const auto result = helper.finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("Quit requested by Orvo"), std::string::npos) << result.err;
    EXPECT_EQ(linesWith(result.err, "Started Orvo in the background (pid " + std::to_string(stubPid) + "): " + stub
                                        + " --resolve-daemon"),
              1)
        << result.err;
    EXPECT_FALSE(Files::itemExists(home + "/.local/share/STAVRA/resolve-cloud/helper-off-by-user"));
}

// The helper's world for runs on Qt's offscreen platform: a home with the stand-in main
// application's desktop entry and the cloud-library settings, and a private bus.
class ResolveHelperOffscreen : public testing::Test {
protected:
    void SetUp() override
    {
        if (Subprocess::run({"unshare", "--net", "true"}).exitStatus != 0) {
            GTEST_SKIP() << "no network namespace of our own (needs root)";
        }
        ASSERT_FALSE(bus.address().empty());
        write(suppressions, qtLeakSuppressions);
        ResolveCloudConnection connection;
        connection.workspaceId = "ws-test";
        connection.host = "127.0.0.1";
        connection.port = 6543;
        connection.libraryName = "Studio Library";
        connection.dbUser = "editor";
        connection.dbPassword = "secret";
        connection.updatedAt = "2026-01-01T00:00:00Z";
        ResolveCloudLibraryFiles::writeConnection(connection, cloudFolder);
        ASSERT_TRUE(ResolveCloudLibraryFiles::hasConnection(cloudFolder));
    }

    // The main application: a desktop entry whose program runs `script`.
    void installMainApplication(const std::string& script)
    {
        write(stub, "#!/bin/sh\n" + script, 0755);
        write(home + "/.local/share/applications/com.stavra.orvo.desktop",
              "[Desktop Entry]\nType=Application\nName=Orvo\nExec=\"" + stub + "\" %U\n");
    }

    std::vector<std::string> environment() const
    {
        return {
            "HOME=" + home,
            "PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "QT_QPA_PLATFORM=offscreen",
            "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
            "LSAN_OPTIONS=suppressions=" + suppressions,
            "STATUS=" + ResolveCloudLibraryFiles::statusURL(cloudFolder),
        };
    }

    // The helper alone in a network namespace with its loopback up, so 127.0.0.1:5432 is
    // its own; `before` runs there first.
    std::unique_ptr<Subprocess> startHelper(const std::string& before = "true") const
    {
        Subprocess::Options options;
        options.environment = environment();
        return std::make_unique<Subprocess>(
            std::vector<std::string>{"unshare", "--net", "sh", "-c", "ip link set lo up && " + before + " && exec \"$0\"",
                                     ORVO_RESOLVE_HELPER_BINARY},
            options);
    }

    bool cloudIs(ResolveCloudStatus::State state, std::chrono::seconds within) const
    {
        return eventually([&] { return ResolveCloudLibraryFiles::loadStatus(cloudFolder).state == state; }, within);
    }

    PrivateSessionBus bus;
    TemporaryDirectory temporary;
    const std::string home = temporary / "home";
    const std::string cloudFolder = home + "/.local/share/STAVRA/resolve-cloud";
    const std::string stub = temporary / "stand-in orvo";
    const std::string suppressions = temporary / "leaks.supp";
};

TEST_F(ResolveHelperOffscreen, StopSignalsEndItInOrderWithTheForwarderOff)
{
    for (const auto& [signal, name] : std::map<int, std::string>{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(name);
        const auto helper = startHelper();
        ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s))
            << "status " << contents(ResolveCloudLibraryFiles::statusURL(cloudFolder));
        ASSERT_EQ(kill(helper->pid(), signal), 0);
        const auto result = helper->finish();
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(result.err.find("Quit on " + name), std::string::npos) << result.err;
        EXPECT_EQ(ResolveCloudLibraryFiles::loadStatus(cloudFolder).state, ResolveCloudStatus::State::off);
        // Ended by signal, not by the user: the helper starts again at the next login.
        EXPECT_FALSE(Files::itemExists(cloudFolder + "/helper-off-by-user"));
    }
}

TEST_F(ResolveHelperOffscreen, TheMainApplicationItStartsHoldsOnlyTheStandardStreams)
{
    // Ends at once until the forwarder listens, so that it is started again (at a tick)
    // while the helper holds its listening socket.
    installMainApplication("grep -q '\"listening\"' \"$STATUS\" || exit 0\necho $$ > \"$HOME/stub.pid\"\nexec sleep 120\n");
    const auto helper = startHelper();
    ASSERT_TRUE(eventually([&] { return !contents(home + "/stub.pid").empty(); }, 60s));
    const pid_t application = std::atoi(contents(home + "/stub.pid").c_str());
    ASSERT_GT(application, 0);

    // A descriptor it inherited stays; the dynamic loader's files are there for a moment only.
    std::map<int, std::string> descriptors;
    EXPECT_TRUE(eventually(
        [&] {
            descriptors = openDescriptors(application);
            return descriptors.size() == 3 && descriptors.contains(0) && descriptors.contains(1) && descriptors.contains(2);
        },
        30s, 20ms))
        << testing::PrintToString(descriptors);

    kill(helper->pid(), SIGTERM);
    // The stand-in shares the helper's output pipes: end it so they close.
    kill(application, SIGTERM);
    const auto result = helper->finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
}

TEST_F(ResolveHelperOffscreen, ARestartedHelperFindsTheMainApplicationItsLauncherScriptRuns)
{
    // A launcher script that stays (a shell running the program as its child), as
    // desktop entries of packaged applications often have. It lets go of the helper's
    // output, which the test reads to its end when each helper quits.
    installMainApplication("exec >/dev/null 2>&1\necho $$ >> \"$HOME/starts\"\nsleep 120\n");
    const auto starts = [&] {
        const std::string text = contents(home + "/starts");
        return std::count(text.begin(), text.end(), '\n');
    };
    auto helper = startHelper();
    ASSERT_TRUE(eventually([&] { return starts() == 1; }, 60s));
    kill(helper->pid(), SIGTERM);
    const auto first = helper->finish();
    EXPECT_EQ(first.exitStatus, 0) << first.err;
    ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::off, 10s));

    // The next helper checks at its start, then at every tick of 2 s: wait for three
    // from the moment it forwards (which it starts just before its first check).
    helper = startHelper();
    ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s));
    std::this_thread::sleep_for(6500ms);
    EXPECT_EQ(starts(), 1) << "started beside the running one";

    kill(helper->pid(), SIGTERM);
    const auto second = helper->finish();
    // Each stand-in started and its child: their sessions.
    std::istringstream started(contents(home + "/starts"));
    for (pid_t session; started >> session;) kill(-session, SIGTERM);
    EXPECT_EQ(second.exitStatus, 0) << second.err;
}

TEST_F(ResolveHelperOffscreen, ABusyPortIsLoggedWithTheProgramThatHoldsIt)
{
    if (!Processes::resolveExecutable("socat")) GTEST_SKIP() << "socat is not installed";
    // Another database on the port, its output elsewhere so that the helper's can end;
    // the helper's log goes to a file the test reads while it runs.
    const std::string log = home + "/helper.log";
    const auto helper = startHelper("{ socat TCP-LISTEN:5432,bind=127.0.0.1,fork SYSTEM:true >/dev/null 2>&1 &"
                                    " echo $! > \"$HOME/holder.pid\"; } && sleep 0.5 && exec 2>>\"$HOME/helper.log\"");
    const auto said = [&] { return contents(log).find("Port 5432 is in use by socat (pid ") != std::string::npos; };
    EXPECT_TRUE(eventually(said, 60s)) << contents(log);
    kill(helper->pid(), SIGTERM);
    const auto result = helper->finish();
    kill(std::atoi(contents(home + "/holder.pid").c_str()), SIGTERM);
    EXPECT_EQ(result.exitStatus, 0) << contents(log);
}

TEST_F(ResolveHelperOffscreen, ASecondHelperOfTheSameUserLeavesAtOnceAndTouchesNothing)
{
    const auto first = startHelper();
    ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s))
        << "status " << contents(ResolveCloudLibraryFiles::statusURL(cloudFolder));
    const auto before = filesUnder(home);
    const std::string runtime = temporary / "another-runtime";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

    // Beside the first, where port 5432 is its; from the same session, and from one
    // with a runtime folder of its own.
    for (const auto& extra : std::vector<std::vector<std::string>>{{}, {"XDG_RUNTIME_DIR=" + runtime}}) {
        SCOPED_TRACE(testing::PrintToString(extra));
        Subprocess::Options options;
        options.environment = environment();
        options.environment->insert(options.environment->end(), extra.begin(), extra.end());
        const auto second = Subprocess::run({"timeout", "30", "nsenter", "--net=/proc/" + std::to_string(first->pid()) + "/ns/net",
                                             ORVO_RESOLVE_HELPER_BINARY},
                                            "", options);
        EXPECT_EQ(second.exitStatus, 1) << second.err;
        EXPECT_EQ(second.err, "OrvoResolveHelper is already running for this user (" + home
                                  + "/.local/share/STAVRA/resolve-helper.lock is locked); this one exits.\n");
        EXPECT_TRUE(second.out.empty()) << second.out;
    }
    EXPECT_EQ(filesUnder(home), before);

    // The first one forwards still, and stops in order.
    EXPECT_EQ(ResolveCloudLibraryFiles::loadStatus(cloudFolder).state, ResolveCloudStatus::State::listening);
    ASSERT_EQ(kill(first->pid(), SIGTERM), 0);
    const auto result = first->finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(ResolveCloudLibraryFiles::loadStatus(cloudFolder).state, ResolveCloudStatus::State::off);
}

// The real program on an X server with a system tray: its icon, its panel and its
// buttons, clicked as a user clicks them.
class ResolveHelperInTray : public testing::Test {
protected:
    void SetUp() override
    {
        if (!desktop.unavailable().empty()) GTEST_SKIP() << desktop.unavailable();
        write(suppressions, qtLeakSuppressions);
        std::filesystem::create_directories(programs);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    }

    // No session bus (an empty runtime folder, no bus address), and only the programs
    // the test puts into `programs`.
    std::vector<std::string> environment() const
    {
        return {
            "HOME=" + home,
            "PATH=" + programs,
            "XDG_RUNTIME_DIR=" + runtime,
            "DISPLAY=" + desktop.display(),
            "QT_QPA_PLATFORM=xcb",
            "LSAN_OPTIONS=suppressions=" + suppressions,
        };
    }

    std::unique_ptr<Subprocess> startHelper() const
    {
        Subprocess::Options options;
        options.environment = environment();
        return std::make_unique<Subprocess>(std::vector<std::string>{ORVO_RESOLVE_HELPER_BINARY}, options);
    }

    // The helper's icons in the tray (a window the tray has taken lies inside it, away
    // from the screen's corner), and its panel.
    std::vector<TrayDesktop::Window> icons() const
    {
        std::vector<TrayDesktop::Window> found;
        for (const auto& window : desktop.windows("OrvoResolveHelper")) {
            if (window.width <= 48 && window.height <= 48 && (window.x != 0 || window.y != 0)) found.push_back(window);
        }
        return found;
    }
    std::optional<TrayDesktop::Window> panel() const
    {
        for (const auto& window : desktop.windows("OrvoResolveHelper")) {
            if (window.width == HelperPanelView::fixedWidth) return window;
        }
        return std::nullopt;
    }
    TrayDesktop::Window waitForIcon() const
    {
        std::vector<TrayDesktop::Window> found;
        EXPECT_TRUE(eventually([&] { return (found = icons()).size() == 1; }, 60s)) << found.size() << " icons";
        return found.empty() ? TrayDesktop::Window{} : found.front();
    }
    std::optional<TrayDesktop::Window> waitForPanel() const
    {
        std::optional<TrayDesktop::Window> shown;
        eventually([&] { return (shown = panel()).has_value(); }, 30s, 50ms);
        return shown;
    }

    // The panel's round buttons sit in its bottom-right corner, 34 px wide and 8 px
    // apart, inside its 18 px margin: the last is Quit, the one before it Sync now;
    // "Open Orvo" fills the row to their left.
    static void clickSync(const TrayDesktop& desktop, const TrayDesktop::Window& panel)
    {
        desktop.click(panel.x + panel.width - 18 - 34 - 8 - 17, panel.y + panel.height - 18 - 17);
    }
    static void clickOpenOrvo(const TrayDesktop& desktop, const TrayDesktop::Window& panel)
    {
        desktop.click(panel.x + 18 + 40, panel.y + panel.height - 18 - 17);
    }

    TrayDesktop desktop;
    TemporaryDirectory temporary;
    const std::string home = temporary / "home";
    const std::string programs = temporary / "programs";
    const std::string runtime = temporary / "runtime";
    const std::string suppressions = temporary / "leaks.supp";
};

bool hasEnded(pid_t pid)
{
    // A child that has ended stays a zombie ("Z") until its Subprocess reaps it.
    const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
    const auto state = stat.rfind(") ");
    return state == std::string::npos || stat[state + 2] == 'Z';
}

TEST_F(ResolveHelperInTray, ASecondHelperShowsNoSecondIconAndLeavesAtOnce)
{
    const auto first = startHelper();
    waitForIcon();
    const auto before = filesUnder(home);

    Subprocess::Options options;
    options.environment = environment();
    Subprocess second({ORVO_RESOLVE_HELPER_BINARY}, options);
    size_t mostIcons = 0;
    const bool ended = eventually(
        [&] {
            mostIcons = std::max(mostIcons, icons().size());
            return hasEnded(second.pid());
        },
        20s, 100ms);
    if (!ended) kill(second.pid(), SIGTERM);
    const auto result = second.finish();
    EXPECT_TRUE(ended);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(linesWith(result.err, ""), 1) << result.err;
    EXPECT_EQ(linesWith(result.err, "OrvoResolveHelper is already running for this user"), 1) << result.err;
    EXPECT_EQ(mostIcons, 1u);
    EXPECT_EQ(filesUnder(home), before);

    EXPECT_EQ(icons().size(), 1u);
    kill(first->pid(), SIGTERM);
    const auto stopped = first->finish();
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.err;
}

TEST_F(ResolveHelperInTray, ThePanelOpensAtTheIconAtStartAndAtTheFirstClick)
{
    // A render offer found at start pops the panel by itself; without one, the first
    // click on the icon opens it. Several starts: each is a race with the tray.
    for (const bool offerAtStart : {true, false}) {
        for (int start = 1; start <= 3; ++start) {
            SCOPED_TRACE((offerAtStart ? "offer at start, start " : "first click, start ") + std::to_string(start));
            const std::string offerFile = home + "/.local/share/STAVRA/resolve-render-offer.json";
            std::filesystem::remove(offerFile);
            if (offerAtStart) {
                ResolveRenderOffer offer;
                offer.id = "r" + std::to_string(start);
                offer.fileName = "A.mov";
                offer.updatedAt = Clock::now();
                write(offerFile, offer.toJson().dump());
            }
            const auto helper = startHelper();
            const auto icon = waitForIcon();
            if (!offerAtStart) desktop.click(icon.centerX(), icon.centerY());
            const auto shown = waitForPanel();
            ASSERT_TRUE(shown);
            // Beside the icon: 6 px above or below it, over its middle.
            const int gap = std::max(shown->y - (icon.y + icon.height), icon.y - (shown->y + shown->height));
            EXPECT_EQ(gap, 6) << "panel at " << shown->x << "," << shown->y << ", icon at " << icon.x << "," << icon.y;
            EXPECT_GE(icon.centerX(), shown->x);
            EXPECT_LE(icon.centerX(), shown->x + shown->width);
            kill(helper->pid(), SIGTERM);
            const auto result = helper->finish();
            EXPECT_EQ(result.exitStatus, 0) << result.err;
        }
    }
}

TEST_F(ResolveHelperInTray, ButtonsThatReachNothingSaySoOnceForEachReason)
{
    // No session bus, no desktop entry of the main application, and at first no
    // xdg-open either.
    Subprocess::Options options;
    options.environment = environment();
    Subprocess helper({"/bin/sh", "-c", "exec 2>&1; exec \"$0\"", ORVO_RESOLVE_HELPER_BINARY}, options);
    std::string log;
    const auto waitFor = [&](const std::string& text) {
        while (log.find(text) == std::string::npos) {
            const auto line = helper.readLine(30s);
            if (!line) return false;
            log += *line + "\n";
        }
        return true;
    };
    const auto icon = waitForIcon();
    // Once the last one has gone ("Open Orvo" closes it).
    const auto openPanel = [&] {
        EXPECT_TRUE(eventually([&] { return !panel(); }, 30s, 50ms));
        desktop.click(icon.centerX(), icon.centerY());
        return waitForPanel();
    };

    auto shown = openPanel();
    ASSERT_TRUE(shown);
    clickSync(desktop, *shown);
    clickSync(desktop, *shown);
    clickOpenOrvo(desktop, *shown);
    EXPECT_TRUE(waitFor("“Open Orvo” did nothing")) << log;
    ASSERT_TRUE(shown = openPanel());
    clickOpenOrvo(desktop, *shown);

    // Another reason: xdg-open is there now and finds nothing for the URL, as it
    // says with status 3. Noticed when it has ended, at a tick.
    write(programs + "/xdg-open", "#!/bin/sh\nexit 3\n", 0755);
    ASSERT_TRUE(shown = openPanel());
    clickOpenOrvo(desktop, *shown);
    EXPECT_TRUE(waitFor("xdg-open found nothing")) << log;
    ASSERT_TRUE(shown = openPanel());
    clickOpenOrvo(desktop, *shown);
    // Two more ticks: the second xdg-open has ended and been noticed.
    const auto ticks = std::chrono::steady_clock::now() + 4500ms;
    while (std::chrono::steady_clock::now() < ticks) {
        if (const auto line = helper.readLine(500ms)) log += *line + "\n";
    }

    kill(helper.pid(), SIGTERM);
    const auto result = helper.finish();
    log += result.out;
    EXPECT_EQ(result.exitStatus, 0) << log;
    EXPECT_EQ(linesWith(log, "“Sync now” did nothing: without a session bus no request reaches Orvo"), 1) << log;
    EXPECT_EQ(linesWith(log, "“Open Orvo” did nothing: xdg-open: No such file or directory. No desktop entry "
                             "com.stavra.orvo.desktop was found on this computer."),
              1)
        << log;
    EXPECT_EQ(linesWith(log, "“Open Orvo” did nothing: xdg-open found nothing that opens stavra-orvo://open (status "
                             "3). No desktop entry com.stavra.orvo.desktop was found on this computer."),
              1)
        << log;
}

TEST(ResolveHelperWithoutDisplay, SaysInOneLineThatItNeedsADesktopSession)
{
    // No display named, or one that nobody serves.
    for (const std::vector<std::string>& display : {std::vector<std::string>{}, std::vector<std::string>{"DISPLAY=:1234"}}) {
        TemporaryDirectory home;
        Subprocess::Options options;
        options.environment = std::vector<std::string>{"HOME=" + home.path(), "PATH=/usr/bin:/bin"};
        options.environment->insert(options.environment->end(), display.begin(), display.end());
        const auto result = Subprocess::run({ORVO_RESOLVE_HELPER_BINARY}, "", options);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_EQ(result.err, "OrvoResolveHelper needs a desktop session: no display could be opened.\n");
        EXPECT_TRUE(result.out.empty());
    }
}

} // namespace
