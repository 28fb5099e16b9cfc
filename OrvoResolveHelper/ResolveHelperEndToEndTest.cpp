// The real program on a real X server (Xvfb, which has no system tray) or Qt's
// offscreen platform, with a private session bus, a temporary home and a stand-in main
// application registered by its desktop entry. A screenshot of the screen lands in the
// build folder. Runs that forward 127.0.0.1:5432 do so in a network namespace of their
// own, so that they never meet a real database or each other.
#include "OrvoResolveHelper/HelperPanelView.h"
#include "OrvoResolveHelper/QtLeakSuppressions.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/Processes.h"
#include "Resolve/CloudLibrary/ResolveCloudLibraryFiles.h"
#include "Resolve/HelperFiles/ResolveRenderOffer.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/OpenDescriptors.h"
#include "TestSupport/PrivateNetworkNamespace.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"
#include "TestSupport/TemporaryPostgres.h"
#include "TestSupport/TestCertificates.h"
#include "TestSupport/TrayDesktop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <sys/stat.h>

extern char** environ;

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

namespace {

std::string contents(const std::string& path)
{
    std::string text;
    Files::readAll(path, text);
    return text;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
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
// application's desktop entry and the cloud-library settings, and a private bus. The
// test, the helper and whatever the test starts share a network namespace of their
// own, so 127.0.0.1:5432 is theirs alone.
class ResolveHelperOffscreen : public testing::Test {
protected:
    void SetUp() override
    {
        if (const auto why = enterPrivateNetworkNamespace()) GTEST_SKIP() << *why;
        ASSERT_FALSE(bus.address().empty());
        write(suppressions, qtLeakSuppressions);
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

    // The helper, once the shell command `before` has run in its place.
    std::unique_ptr<Subprocess> startHelper(const std::string& before = "true") const
    {
        Subprocess::Options options;
        options.environment = environment();
        return std::make_unique<Subprocess>(
            std::vector<std::string>{"sh", "-c", before + " && exec \"$0\"", ORVO_RESOLVE_HELPER_BINARY}, options);
    }

    // The helper with its log going to helperLog, which the test reads while it runs.
    std::unique_ptr<Subprocess> startLoggingHelper(const std::string& before = "true") const
    {
        return startHelper(before + " && exec 2>>\"$HOME/helper.log\"");
    }

    std::string logged() const { return contents(helperLog); }

    bool cloudIs(ResolveCloudStatus::State state, std::chrono::seconds within) const
    {
        return eventually([&] { return ResolveCloudLibraryFiles::loadStatus(cloudFolder).state == state; }, within);
    }

    // Ends the helper as a logout would; true when it quit in order.
    static bool stop(std::unique_ptr<Subprocess>& helper)
    {
        kill(helper->pid(), SIGTERM);
        const auto result = helper->finish();
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return result.exitStatus == 0;
    }

    PrivateSessionBus bus;
    TemporaryDirectory temporary;
    const std::string home = temporary / "home";
    const std::string cloudFolder = home + "/.local/share/STAVRA/resolve-cloud";
    const std::string helperLog = home + "/helper.log";
    const std::string stub = temporary / "stand-in orvo";
    const std::string suppressions = temporary / "leaks.supp";
    ResolveCloudConnection connection;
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

// Another database on the port, under a short name and under names longer than the
// kernel keeps whole (15 bytes): a long-named copy, and a link the program was run by.
TEST_F(ResolveHelperOffscreen, ABusyPortIsLoggedWithTheProgramThatHoldsIt)
{
    const auto socat = Processes::resolveExecutable("socat");
    if (!socat) GTEST_SKIP() << "socat is not installed";
    const std::string copy = temporary / "another-postgres-server";
    const std::string link = temporary / "database-on-the-same-port";
    ASSERT_EQ(Subprocess::run({"cp", *socat, copy}).exitStatus, 0);
    ASSERT_EQ(symlink(socat->c_str(), link.c_str()), 0);
    for (const std::string& program : {*socat, copy, link}) {
        SCOPED_TRACE(program);
        Subprocess holder({program, "TCP-LISTEN:5432,bind=127.0.0.1,fork", "SYSTEM:true"});
        ASSERT_TRUE(eventually([] { return Processes::listeningOn(ResolveCloudLibraryFiles::resolvePort).has_value(); }, 30s));
        auto helper = startLoggingHelper();
        const std::string said = "Port 5432 is in use by " + Paths::lastComponent(program) + " (pid "
            + std::to_string(holder.pid()) + "): the cloud library is offline until it is free";
        EXPECT_TRUE(eventually([&] { return logged().find(said) != std::string::npos; }, 60s)) << logged();
        stop(helper);
        kill(holder.pid(), SIGTERM);
        holder.finish();
    }
}

// A status saying the port is busy while the helper itself holds it (a status older than
// its listener, or one another copy of the helper wrote) names no program as the
// holder, least of all this helper.
TEST_F(ResolveHelperOffscreen, ABusyPortStatusNeverNamesTheHelperItself)
{
    const auto notifications = bus.monitor("type='method_call',interface='org.freedesktop.Notifications'");
    ASSERT_TRUE(notifications);
    auto helper = startLoggingHelper();
    ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s));
    auto busy = ResolveCloudLibraryFiles::loadStatus(cloudFolder);
    busy.state = ResolveCloudStatus::State::portBusy;
    busy.message = "Port 5432 is in use (Orvo’s local library or another Postgres). Quit it so Resolve can reach the cloud.";
    ResolveCloudLibraryFiles::writeStatus(busy, cloudFolder);
    // The helper announces the status in the tick that reads it, before it logs it.
    const auto arguments = PrivateSessionBus::nextArguments(*notifications, "member=Notify", 5);
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(arguments[4], "   string \"" + busy.message + "\"");
    const pid_t pid = helper->pid();
    stop(helper);
    EXPECT_EQ(logged().find("(pid " + std::to_string(pid) + ")"), std::string::npos) << logged();
    EXPECT_EQ(logged().find("in use by OrvoResolveHelp"), std::string::npos) << logged();
}

// Another user's program opening connection after connection: each is refused, and the
// log tells it once, then counts at most once a minute.
TEST_F(ResolveHelperOffscreen, AnotherUsersFloodIsLoggedOnceNotForEachConnection)
{
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody to flood as";
    auto helper = startLoggingHelper();
    ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s));
    const int flood = 2000;
    const auto started = std::chrono::steady_clock::now();
    const auto other = Subprocess::run(
        {"runuser", "-u", "nobody", "--", "python3", "-c",
         "import socket\n"
         "refused = 0\n"
         "for _ in range(" + std::to_string(flood) + "):\n"
         "    with socket.create_connection(('127.0.0.1', 5432)) as s:\n"
         "        s.settimeout(30)\n"
         "        refused += s.recv(1) == b''\n"
         "print(refused)\n"});
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started);
    EXPECT_EQ(other.out, std::to_string(flood) + "\n") << other.err;
    stop(helper);

    const std::string log = logged();
    EXPECT_EQ(occurrences(log, "Refused a local connection made by user " + std::to_string(nobody->pw_uid)), 1u) << log;
    EXPECT_LE(occurrences(log, "more local connections of other users"), static_cast<size_t>(minutes.count()) + 1) << log;
}

// Settings that fail the same way at every retry, 10 s apart: logged when the problem
// begins and when it ends, in OpenSSL's words rather than an error number.
TEST_F(ResolveHelperOffscreen, ASettingsProblemIsLoggedWhenItBeginsAndWhenItEnds)
{
    const TestCertificates certificates;
    connection.clientP12Base64 = certificates.base64("client.p12");
    connection.clientP12Password = "not the pass phrase";
    connection.serverCaPem = certificates.text("ca.crt");
    ResolveCloudLibraryFiles::writeConnection(connection, cloudFolder);
    const std::string problem = "Cloud library certificate problem: client certificate import failed (mac verify failure)";
    auto helper = startLoggingHelper();
    // Each attempt writes its failure afresh: the first start and two retries.
    std::set<std::string> attempts;
    std::string message;
    EXPECT_TRUE(eventually(
        [&] {
            const auto status = ResolveCloudLibraryFiles::loadStatus(cloudFolder);
            if (status.state == ResolveCloudStatus::State::error) {
                message = status.message;
                attempts.insert(status.updatedAt);
            }
            return attempts.size() >= 3;
        },
        120s));
    EXPECT_EQ(message, problem);

    connection.clientP12Base64.clear();
    ResolveCloudLibraryFiles::writeConnection(connection, cloudFolder);
    EXPECT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s));
    stop(helper);
    const std::string log = logged();
    EXPECT_EQ(occurrences(log, "resolve-cloud: " + problem + "\n"), 1u) << log;
    EXPECT_EQ(occurrences(log, "resolve-cloud: No longer: " + problem + "\n"), 1u) << log;
}

// Settings in a folder of another user are refused: the user learns why, and the helper
// writes nothing into that folder, neither while it runs nor when it quits.
TEST_F(ResolveHelperOffscreen, NothingIsWrittenIntoASettingsFolderOfAnotherUser)
{
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody to own the folder";
    ASSERT_EQ(chown(cloudFolder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    const auto notifications = bus.monitor("type='method_call',interface='org.freedesktop.Notifications'");
    ASSERT_TRUE(notifications);
    auto helper = startLoggingHelper();
    const auto arguments = PrivateSessionBus::nextArguments(*notifications, "member=Notify", 5);
    ASSERT_EQ(arguments.size(), 5u);
    EXPECT_EQ(arguments[3], "   string \"Cloud library unavailable\"");
    EXPECT_EQ(arguments[4], "   string \"Not using the cloud library settings: “" + cloudFolder
                                + "” belongs to another user.\"");
    stop(helper);
    EXPECT_EQ(Subprocess::run({"ls", "-A", cloudFolder}).out, "connection.json\n") << logged();
}

// The helper in front of a private PostgreSQL 15, with psql and pgbench standing in for
// Resolve, all in the test's network namespace.
class ResolveHelperForwarding : public ResolveHelperOffscreen {
protected:
    void SetUp() override
    {
        ResolveHelperOffscreen::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!TemporaryPostgres::available()) GTEST_SKIP() << "PostgreSQL 15 is not installed";
        server = std::make_unique<TemporaryPostgres>();
        server->addLogin("tester", password);
        connection.port = server->port();
        connection.dbUser = "tester";
        connection.dbPassword = password;
        ResolveCloudLibraryFiles::writeConnection(connection, cloudFolder);
    }

    // A client of the helper's 127.0.0.1:5432 as "tester": psql or pgbench with its own arguments.
    static std::vector<std::string> psqlArguments(const std::string& sql)
    {
        return {"psql", "-X", "-q", "-A", "-t", "-w", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", "5432",
                "-U", "tester", "-d", "tester", "-c", sql};
    }
    static std::vector<std::string> pgbenchArguments(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {"pgbench", "-h", "127.0.0.1", "-p", "5432", "-U", "tester"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back("tester");
        return argv;
    }
    static Subprocess::Options clientOptions(const std::string& loginPassword = password)
    {
        std::vector<std::string> entries = {"PGPASSWORD=" + loginPassword, "PGSSLMODE=disable", "PGGSSENCMODE=disable",
                                            "PGCONNECT_TIMEOUT=20"};
        for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
        return {entries, ""};
    }
    static Subprocess::Result psql(const std::string& sql, const std::string& loginPassword = password)
    {
        return Subprocess::run(psqlArguments(sql), "", clientOptions(loginPassword));
    }

    // psql through the helper, sleeping for two minutes under the name, once the server
    // runs its query; nothing when it never does.
    std::unique_ptr<Subprocess> sleepingSession(const std::string& name) const
    {
        const std::string query = "SELECT pg_sleep(120) AS " + name;
        auto session = std::make_unique<Subprocess>(psqlArguments(query), clientOptions());
        const bool running = eventually(
            [&] { return server->psql("SELECT count(*) FROM pg_stat_activity WHERE query = '" + query + "'").out == "1\n"; },
            30s);
        return running ? std::move(session) : nullptr;
    }

    // Expects the session to end as the helper cuts it, once `stopped` holds; a session
    // that goes on is ended by the test.
    static void expectCut(Subprocess& session, const std::function<bool()>& stopped)
    {
        const bool done = eventually(stopped, 30s);
        EXPECT_TRUE(done);
        if (!done) kill(session.pid(), SIGTERM);
        EXPECT_THAT(session.finish().err, HasSubstr("server closed the connection unexpectedly"));
    }

    static inline const std::string password = "tester-pw-41";
    std::unique_ptr<TemporaryPostgres> server;
};

TEST_F(ResolveHelperForwarding, ATouchedSettingsFileCutsNoSessionWhileARealChangeRestarts)
{
    auto helper = startHelper();
    ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s));
    ASSERT_EQ(psql("CREATE TABLE go (n int)").exitStatus, 0);
    const auto init = Subprocess::run(pgbenchArguments({"-i", "-q"}), "", clientOptions());
    ASSERT_EQ(init.exitStatus, 0) << init.err;

    // A query that runs until the test lets it end, and pgbench clients, through the
    // helper while the settings file is touched three times and rewritten with only a new
    // updatedAt, each seen by a tick of its own (every 2 s).
    Subprocess query(psqlArguments("DO $$ BEGIN WHILE NOT EXISTS (SELECT FROM go) LOOP PERFORM pg_sleep(0.1); "
                                   "END LOOP; END $$; SELECT 'finished'"),
                     clientOptions());
    Subprocess bench(pgbenchArguments({"-c", "4", "-j", "2", "-T", "20"}), clientOptions());
    const std::string file = ResolveCloudLibraryFiles::connectionURL(cloudFolder);
    for (int touch = 0; touch < 3; ++touch) {
        std::this_thread::sleep_for(2500ms);
        ASSERT_EQ(Subprocess::run({"touch", file}).exitStatus, 0);
    }
    std::this_thread::sleep_for(2500ms);
    connection.updatedAt = "2026-05-05T05:05:05Z";
    ASSERT_TRUE(Files::atomicReplace(file, connection.toJson().dump(), 0600));

    const auto benched = bench.finish();
    EXPECT_EQ(benched.exitStatus, 0) << benched.err;
    EXPECT_THAT(benched.out, HasSubstr("number of failed transactions: 0"));
    EXPECT_THAT(benched.err, Not(HasSubstr("aborted")));
    ASSERT_EQ(server->psql("INSERT INTO go VALUES (1)", "tester").exitStatus, 0);
    const auto queried = query.finish();
    EXPECT_EQ(queried.exitStatus, 0) << queried.err;
    EXPECT_EQ(queried.out, "finished\n");

    // A change of the settings themselves restarts: the session open then ends, new
    // ones are forwarded.
    const auto waiting = sleepingSession("restarted");
    ASSERT_TRUE(waiting);
    connection.libraryName = "Another Library";
    ResolveCloudLibraryFiles::writeConnection(connection, cloudFolder);
    const auto cut = waiting->finish();
    EXPECT_NE(cut.exitStatus, 0);
    EXPECT_THAT(cut.err, HasSubstr("server closed the connection unexpectedly"));
    EXPECT_TRUE(eventually([&] { return psql("SELECT 7").out == "7\n"; }, 30s));
    stop(helper);
}

// A real change written with the time the file had (cp -p writes in place, rsync -t
// renames a copy over it) is seen: the open session ends, the new settings are in force.
TEST_F(ResolveHelperForwarding, ARealChangeWithTheOldModificationTimeRestarts)
{
    auto helper = startHelper();
    ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s));
    const std::string file = ResolveCloudLibraryFiles::connectionURL(cloudFolder);
    const std::string copy = temporary / "connection.json";
    const std::vector<std::pair<std::string, std::vector<std::string>>> changes = {
        {"localhost", {"cp", "-p", copy, file}},
        {"127.0.0.1", {"mv", copy, file}},
    };
    for (const auto& [host, put] : changes) {
        SCOPED_TRACE(put[0]);
        ASSERT_NE(ResolveCloudLibraryFiles::loadStatus(cloudFolder).host, host);
        const auto waiting = sleepingSession(put[0]);
        ASSERT_TRUE(waiting);
        connection.host = host;
        write(copy, connection.toJson().dump(), 0600);
        ASSERT_EQ(Subprocess::run({"touch", "-r", file, copy}).exitStatus, 0);
        const auto before = Files::modificationDate(file);
        ASSERT_EQ(Subprocess::run(put).exitStatus, 0);
        ASSERT_EQ(Files::modificationDate(file), before);

        expectCut(*waiting, [&] {
            return ResolveCloudLibraryFiles::loadStatus(cloudFolder).message == "Cloud library ready · " + host;
        });
        EXPECT_TRUE(eventually([&] { return psql("SELECT 7").out == "7\n"; }, 30s));
    }
    stop(helper);
}

// Settings written in place, as editors and sync folders write them: emptied, and
// written again a second later, save after save. The helper checks every 2 s, so checks
// fall on the emptied file, now and then two in a row; none cuts the session. Settings
// that stay unreadable, or gone, still stop forwarding.
TEST_F(ResolveHelperForwarding, SettingsRewrittenInPlaceCutNoSessionUnlikeUnreadableOnes)
{
    auto helper = startHelper();
    ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s));
    ASSERT_EQ(psql("CREATE TABLE go (n int)").exitStatus, 0);
    const std::string loop = "DO $$ BEGIN WHILE NOT EXISTS (SELECT FROM go) LOOP PERFORM pg_sleep(0.1); END LOOP; END $$";
    Subprocess query(psqlArguments(loop + "; SELECT 'finished'"), clientOptions());
    ASSERT_TRUE(eventually(
        [&] { return server->psql("SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'DO $$%'").out == "1\n"; },
        30s));
    const std::string file = ResolveCloudLibraryFiles::connectionURL(cloudFolder);
    const std::string settings = connection.toJson().dump();
    // 2.5 s apart, so that over six saves the helper's checks fall on every part of one.
    for (int save = 0; save < 6; ++save) {
        std::ofstream(file, std::ios::trunc).close();
        std::this_thread::sleep_for(1s);
        std::ofstream(file, std::ios::trunc) << settings;
        std::this_thread::sleep_for(1500ms);
    }
    ASSERT_EQ(server->psql("INSERT INTO go VALUES (1)", "tester").exitStatus, 0);
    const auto queried = query.finish();
    EXPECT_EQ(queried.exitStatus, 0) << queried.err;
    EXPECT_EQ(queried.out, "finished\n");

    struct End {
        const char* name;
        std::function<void()> make;
        ResolveCloudStatus::State state;
    };
    const std::vector<End> ends = {
        {"emptied", [&] { std::ofstream(file, std::ios::trunc).close(); }, ResolveCloudStatus::State::error},
        {"removed", [&] { ResolveCloudLibraryFiles::removeConnection(cloudFolder); }, ResolveCloudStatus::State::off},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.name);
        ResolveCloudLibraryFiles::writeConnection(connection, cloudFolder);
        ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 30s));
        const auto waiting = sleepingSession(end.name);
        ASSERT_TRUE(waiting);
        end.make();
        expectCut(*waiting, [&] { return ResolveCloudLibraryFiles::loadStatus(cloudFolder).state == end.state; });
        EXPECT_NE(psql("SELECT 1").exitStatus, 0);
    }
    stop(helper);
}

// With forwarding off there is nothing to pause: "off" carries no pausedUntil, whether
// the settings went away or the helper quit during a pause.
TEST_F(ResolveHelperForwarding, AStatusOfOffCarriesNoPause)
{
    connection.dbPassword = "not-the-password";
    ResolveCloudLibraryFiles::writeConnection(connection, cloudFolder);
    auto helper = startHelper();
    const auto paused = [&] {
        if (!cloudIs(ResolveCloudStatus::State::listening, 60s)) return false;
        // Three refused logins trip the breaker (those refused at once during a pause do not).
        for (int attempt = 0; attempt < 3; ++attempt) EXPECT_NE(psql("SELECT 1", "not-the-password").exitStatus, 0);
        return eventually([&] { return ResolveCloudLibraryFiles::loadStatus(cloudFolder).pausedUntil.has_value(); }, 30s);
    };
    const auto expectOffWithoutPause = [&] {
        EXPECT_TRUE(cloudIs(ResolveCloudStatus::State::off, 30s));
        const auto off = ResolveCloudLibraryFiles::loadStatus(cloudFolder);
        EXPECT_FALSE(off.pausedUntil) << *off.pausedUntil;
    };

    ASSERT_TRUE(paused());
    ResolveCloudLibraryFiles::removeConnection(cloudFolder);
    expectOffWithoutPause();

    ResolveCloudLibraryFiles::writeConnection(connection, cloudFolder);
    ASSERT_TRUE(paused());
    stop(helper);
    expectOffWithoutPause();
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

    // Beside the first, whose port 5432 it would find busy; from the same session, and
    // from one with a runtime folder of its own.
    for (const auto& extra : std::vector<std::vector<std::string>>{{}, {"XDG_RUNTIME_DIR=" + runtime}}) {
        SCOPED_TRACE(testing::PrintToString(extra));
        Subprocess::Options options;
        options.environment = environment();
        options.environment->insert(options.environment->end(), extra.begin(), extra.end());
        const auto second = Subprocess::run({"timeout", "30", ORVO_RESOLVE_HELPER_BINARY}, "", options);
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

// A restart as a script, an update or the main application makes it: SIGTERM to the
// helper and a new one started at once, while the old one is still on its way out. The
// new one waits for it and takes over: one helper at the end of every round.
TEST_F(ResolveHelperOffscreen, ARestartLeavesOneHelper)
{
    const int rounds = 20;
    auto helper = startLoggingHelper();
    ASSERT_TRUE(cloudIs(ResolveCloudStatus::State::listening, 60s));
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(kill(helper->pid(), SIGTERM), 0);
        auto next = startLoggingHelper();
        EXPECT_EQ(helper->finish().exitStatus, 0);
        // The old one has said "off" and gone: what says "listening" now is the new one.
        const auto nextEnded = [&] { return endsWithin(next->pid(), 0ms); };
        EXPECT_TRUE(eventually(
            [&] { return nextEnded() || ResolveCloudLibraryFiles::loadStatus(cloudFolder).state == ResolveCloudStatus::State::listening; },
            60s));
        ASSERT_FALSE(nextEnded()) << logged();
        helper = std::move(next);
    }
    stop(helper);
    EXPECT_EQ(occurrences(logged(), "already running"), 0u) << logged();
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
    // Once the last one has gone ("Open Orvo" closes it), and as soon as a hand could
    // go from its button to the icon. Sooner is not a user's click: Qt counts the
    // helper inactive 100 ms after the closed panel gave up the focus, and closes
    // every popup then, a panel opened a moment before it among them.
    const auto openPanel = [&] {
        EXPECT_TRUE(eventually([&] { return !panel(); }, 30s, 50ms));
        std::this_thread::sleep_for(500ms);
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
