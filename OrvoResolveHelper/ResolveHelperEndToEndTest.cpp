// The real program on a real X server (Xvfb, which has no system tray) or Qt's
// offscreen platform, with a private session bus, a temporary home and a stand-in main
// application registered by its desktop entry. A screenshot of the screen lands in the
// build folder. Runs that forward 127.0.0.1:5432 do so in a network namespace of their
// own, so that they never meet a real database or each other.
#include "OrvoResolveHelper/QtLeakSuppressions.h"
#include "Platform/Files/Files.h"
#include "Platform/Process/Processes.h"
#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "Resolve/HelperFiles/ResolveRenderOffer.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/OpenDescriptors.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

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

// A FIFO nobody writes to in place of each file the helper reads: read as unreadable,
// while the main thread reads its files and starts the main application, the forwarder
// listens and reads the login block for a connection, and a stop ends both in order.
struct SharedFile {
    std::string path; // under the home folder
    bool settings = false; // the cloud library's settings: without them nothing listens
};

void PrintTo(const SharedFile& file, std::ostream* out) { *out << file.path; }

class ResolveHelperSharedFile : public ResolveHelperOffscreen, public testing::WithParamInterface<SharedFile> {};

TEST_P(ResolveHelperSharedFile, AFifoInItsPlaceHoldsNothingUp)
{
    ASSERT_TRUE(plantFifo(home + "/" + GetParam().path));
    installMainApplication("echo $$ > \"$HOME/stub.pid\"\nexec sleep 120\n");
    const auto helper = startHelper();
    ASSERT_TRUE(eventually([&] { return !contents(home + "/stub.pid").empty(); }, 60s)) << "the main thread is held up";
    if (!GetParam().settings) {
        ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s))
            << "status " << contents(ResolveCloudLibraryFiles::statusURL(cloudFolder));
        // A connection from Resolve: the forwarder reads the login block before it goes on.
        const auto connected = Subprocess::run({"nsenter", "--target", std::to_string(helper->pid()), "--net", "bash",
                                                "-c", "exec 3<>/dev/tcp/127.0.0.1/5432"});
        EXPECT_EQ(connected.exitStatus, 0) << connected.err;
    }

    ASSERT_EQ(kill(helper->pid(), SIGTERM), 0);
    const bool ended = endsWithin(helper->pid(), 60s);
    // The stand-in shares the helper's output pipes: end it so they close.
    kill(std::atoi(contents(home + "/stub.pid").c_str()), SIGTERM);
    ASSERT_TRUE(ended) << "the stop is held up";
    const auto result = helper->finish();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("Quit on SIGTERM"), std::string::npos) << result.err;
    EXPECT_EQ(ResolveCloudLibraryFiles::loadStatus(cloudFolder).state, ResolveCloudStatus::State::off);
}

INSTANTIATE_TEST_SUITE_P(EachKind, ResolveHelperSharedFile,
    testing::Values(SharedFile{".local/share/STAVRA/resolve-helper-status.json"},
                    SharedFile{".local/share/STAVRA/resolve-activity.json"},
                    SharedFile{".local/share/STAVRA/resolve-render-offer.json"},
                    SharedFile{".local/share/STAVRA/resolve-cloud/connection.json", true},
                    SharedFile{".local/share/STAVRA/resolve-cloud/login-block.json"},
                    SharedFile{".local/share/STAVRA/resolve-cloud/status.json"},
                    SharedFile{".config/com.stavra.orvo.json"}),
    [](const testing::TestParamInfo<SharedFile>& info) {
        std::string name;
        for (const char c : info.param.path.substr(info.param.path.rfind('/') + 1)) {
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        }
        return name;
    });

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
