// The suite as `cmake --install` lays it out under a temporary DESTDIR: the programs in
// bin/, the drive agent's systemd user unit, which systemd-analyze accepts, and the
// installed agent started once. Root runs the installed files at their real paths, the
// DESTDIR's prefix bound over /usr/local in a mount namespace of the test's own.
#include "Platform/Files/Files.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/PrivateMountNamespace.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string prefix = "/usr/local";
const std::string unitPath = prefix + "/lib/systemd/user/orvo-drive-helper.service";
const std::string systemPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class DriveHelperInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(destination.path().empty()); // an empty DESTDIR would install into the machine
        Subprocess::Options options;
        options.environment = std::vector<std::string>{"DESTDIR=" + destination.path(), systemPath};
        const auto installed = Subprocess::run(
            {ORVO_CMAKE_COMMAND, "--install", ORVO_BUILD_DIR, "--prefix", prefix}, "", options);
        ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
    }

    // The installed prefix at its real place, for this test process and its children.
    bool installedInPlace()
    {
        if (enterPrivateMountNamespace()) {
            return false; // not root
        }
        const std::string staged = destination / prefix.substr(1);
        return bind(staged, prefix);
    }

    // An empty folder over the journal's socket, so that the agent logs to its standard error.
    bool withoutJournal()
    {
        const std::string journal = "/run/systemd/journal";
        const std::string empty = scratch / "no journal";
        return !fs::exists(journal) || (fs::create_directory(empty) && bind(empty, journal));
    }

    // Undone after the test, for the next test of the same process.
    bool bind(const std::string& folder, const std::string& over)
    {
        if (mount(folder.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
        bound.push_back(over);
        return true;
    }

    void TearDown() override
    {
        for (auto point = bound.rbegin(); point != bound.rend(); ++point) {
            umount2(point->c_str(), MNT_DETACH);
        }
    }

    TemporaryDirectory destination;
    TemporaryDirectory scratch;
    std::vector<std::string> bound;
};

} // namespace

TEST_F(DriveHelperInstall, ProgramsGoToBinAndSystemdAcceptsTheUserUnit)
{
    for (const char* program : {"OrvoDriveHelper", "OrvoMediaMCP"}) {
        EXPECT_EQ(access((destination / "usr/local/bin/" + program).c_str(), X_OK), 0) << program;
    }
    std::string unit;
    ASSERT_TRUE(Files::readAll(destination / unitPath.substr(1), unit));
    EXPECT_TRUE(contains(unit, "\nExecStart=" + prefix + "/bin/OrvoDriveHelper\n")) << unit;
    EXPECT_TRUE(contains(unit, "\nWantedBy=default.target\n")) << unit;

    if (!installedInPlace()) {
        GTEST_SKIP() << "needs root to put the installed files at their real paths";
    }
    // A user manager of its own (there is no login session here); a warning, such as an
    // unknown key, counts as a fault too.
    TemporaryDirectory runtime;
    ASSERT_EQ(chmod(runtime.path().c_str(), 0700), 0);
    Subprocess::Options options;
    options.environment = std::vector<std::string>{
        "HOME=" + scratch.path(), "XDG_RUNTIME_DIR=" + runtime.path(), systemPath};
    const auto verified = Subprocess::run({"systemd-analyze", "--user", "verify", unitPath}, "", options);
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
    EXPECT_EQ(verified.err, "");
}

TEST_F(DriveHelperInstall, InstalledProgramsAnswerHelpAndVersionAndRefuseAnythingElse)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool usageOnStandardError;
    };
    const Case cases[] = {
        {{"--help"}, 0, false},
        {{"--version"}, 0, false},
        {{"--bogus"}, 2, true},
        {{"help"}, 2, true},
        {{"-h"}, 2, true},
        {{"--help", "--version"}, 2, true},
        {{"--version", "extra"}, 2, true},
        {{"--help="}, 2, true},
    };
    for (const std::string program : {"OrvoDriveHelper", "OrvoMediaMCP"}) {
        for (const auto& c : cases) {
            // A home, data and runtime folder of the run's own, which must stay empty.
            TemporaryDirectory home;
            Subprocess::Options options;
            options.environment = std::vector<std::string>{"HOME=" + home.path(), "XDG_RUNTIME_DIR=" + home.path(),
                "ORVO_VOLUMES_ROOT=" + home.path(), systemPath};
            std::vector<std::string> argv{destination / "usr/local/bin/" + program};
            argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
            const auto result = Subprocess::run(argv, "", options);
            const std::string shown = program + " " + c.arguments[0];

            EXPECT_EQ(result.exitStatus, c.status) << shown << "\n" << result.err;
            const std::string usage = "usage: " + program + " [--help | --version]\n";
            if (c.usageOnStandardError) {
                EXPECT_EQ(result.out, "") << shown;
                EXPECT_TRUE(contains(result.err, usage)) << shown << "\n" << result.err;
            } else if (c.arguments[0] == "--help") {
                EXPECT_TRUE(result.out.starts_with(usage)) << result.out;
                EXPECT_EQ(result.err, "") << shown;
            } else {
                // One line: the name and a version.
                EXPECT_TRUE(result.out.starts_with(program + " ") && result.out.size() > program.size() + 2
                            && result.out.find('\n') == result.out.size() - 1)
                    << result.out;
                EXPECT_EQ(result.err, "") << shown;
            }
            EXPECT_TRUE(fs::is_empty(home.path())) << shown << " touched a file";
        }
    }
}

TEST_F(DriveHelperInstall, InstalledAgentSaysWhereItLooksLogsAnUnpluggedDriveAndStopsOnSigterm)
{
    if (!installedInPlace() || !withoutJournal()) {
        GTEST_SKIP() << "needs root to put the installed files at their real paths";
    }
    const std::string home = scratch / "home";
    const std::string volumes = scratch / "Volumes";
    const std::string runtime = scratch / "runtime";
    const std::string logFile = scratch / "agent.log";
    const std::string support = home + "/.local/share/STAVRA";
    for (const auto& folder : {home, volumes, runtime}) {
        fs::create_directories(folder);
    }
    const auto log = [&] {
        std::string text;
        Files::readAll(logFile, text);
        return text;
    };

    Subprocess::Options options;
    options.environment = std::vector<std::string>{
        "HOME=" + home, "ORVO_VOLUMES_ROOT=" + volumes, "XDG_RUNTIME_DIR=" + runtime, systemPath};
    // Its log goes to a file: a pipe nobody reads would fill and stop it.
    auto agent = std::make_unique<Subprocess>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" 2>>\"$1\"", prefix + "/bin/OrvoDriveHelper", logFile},
        options);
    ASSERT_TRUE(eventually([&] { return contains(log(), "Orvo drive helper started"); }, 30s))
        << log();
    const std::string started = log();
    EXPECT_TRUE(contains(started, "Watching the volumes root " + volumes + " ($ORVO_VOLUMES_ROOT is set)\n")) << started;
    EXPECT_TRUE(contains(started, "Catalog: " + support + "/file-catalog/orvo-catalog.sqlite\n")) << started;
    EXPECT_TRUE(contains(started, "Log: standard error")) << started;
    EXPECT_TRUE(fs::exists(support + "/file-catalog/orvo-catalog.sqlite"));
    // Repeated on every refresh, these stay out of a log nobody asked debug lines of.
    EXPECT_FALSE(contains(started, "names only")) << started;
    EXPECT_FALSE(contains(started, "catalog read on the main thread")) << started;

    // A destination drive arrives and is unplugged.
    const std::string stage = scratch / "stage";
    const std::string drive = volumes + "/Shoot Day 2";
    fs::create_directories(stage);
    fs::create_directories(drive);
    ASSERT_EQ(mount("tmpfs", stage.c_str(), "tmpfs", 0, "size=4m"), 0);
    fs::create_directories(stage + "/Clips");
    std::ofstream(stage + "/Clips/A001.mov") << "frames";
    ASSERT_EQ(mount(stage.c_str(), drive.c_str(), nullptr, MS_MOVE, nullptr), 0); // filled when it appears
    ASSERT_TRUE(eventually([&] { return contains(log(), "Recognized destination Shoot Day 2"); }, 30s))
        << log();
    ASSERT_EQ(umount2(drive.c_str(), MNT_DETACH), 0);
    EXPECT_TRUE(eventually([&] { return contains(log(), "Unplugged or unmounted: " + drive + "\n"); }, 30s))
        << log();

    ASSERT_EQ(kill(agent->pid(), SIGTERM), 0);
    EXPECT_EQ(agent->finish().exitStatus, 0);
    EXPECT_TRUE(contains(log(), "Orvo drive helper stopped\n")) << log();
}
