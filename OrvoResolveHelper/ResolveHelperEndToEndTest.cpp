// The real program on a real X server (Xvfb, which has no system tray) with a private
// session bus, a temporary home and a stand-in main application registered by its
// desktop entry. A screenshot of the screen lands in the build folder.
#include "OrvoResolveHelper/QtLeakSuppressions.h"
#include "Platform/Files.h"
#include "Platform/Processes.h"
#include "Resolve/ResolveRenderOffer.h"
#include "TestSupport/PrivateSessionBus.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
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

} // namespace
