#include "Platform/Process/Processes.h"

#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Process/Subprocess.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/FreePort.h"
#include "TestSupport/LoopbackListener.h"
#include "TestSupport/OpenDescriptors.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

std::optional<int> waitForEnd(pid_t pid)
{
    for (int i = 0; i < 250; ++i) {
        if (auto status = Processes::reapIfEnded(pid)) return status;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(Processes, StartsFromAnArgumentVectorAndReapsTheChild)
{
    std::string error;
    // A shell would run the second command; an argument vector hands it over as text.
    const auto pid = Processes::spawnDetached({"sh", "-c", "exit 3", "; exit 0"}, error);
    ASSERT_TRUE(pid) << error;
    EXPECT_EQ(waitForEnd(*pid), 3);
    EXPECT_EQ(Processes::reapIfEnded(*pid), -1);

    EXPECT_FALSE(Processes::spawnDetached({"/nonexistent/program"}, error));
    EXPECT_NE(error.find("/nonexistent/program"), std::string::npos);
}

TEST(Processes, FindsARunningProgramOfTheUserByItsExecutable)
{
    const auto sleepProgram = Processes::resolveExecutable("sleep");
    ASSERT_TRUE(sleepProgram);
    EXPECT_EQ(Processes::resolveExecutable(*sleepProgram), sleepProgram);
    EXPECT_FALSE(Processes::resolveExecutable("no-such-program-here"));

    std::string error;
    const auto pid = Processes::spawnDetached({"sleep", "30"}, error);
    ASSERT_TRUE(pid) << error;
    EXPECT_EQ(Processes::reapIfEnded(*pid), std::nullopt);
    EXPECT_TRUE(Processes::isRunning(*sleepProgram));
    // Its own session: a signal to the test's process group does not reach it.
    EXPECT_EQ(getsid(*pid), *pid);
    kill(*pid, SIGTERM);
    EXPECT_EQ(waitForEnd(*pid), 128 + SIGTERM);
    EXPECT_FALSE(Processes::isRunning("/nonexistent/program"));
}

// A line of /proc/<pid>/status ("SigBlk", "SigIgn"), its value.
std::string statusField(pid_t pid, const std::string& name)
{
    std::string status;
    Files::readAll("/proc/" + std::to_string(pid) + "/status", status);
    const size_t at = status.find("\n" + name + ":\t");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 3;
    return status.substr(from, status.find('\n', from) - from);
}

TEST(Processes, ADetachedProgramGetsOnlyTheStandardStreamsAndDefaultSignals)
{
    // What a program that reads its stop signals holds while it starts another: a
    // descriptor opened without close-on-exec, blocked and ignored signals.
    int leaky[2];
    ASSERT_EQ(pipe(leaky), 0);
    sigset_t stopSignals;
    sigset_t previous;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    const auto ignored = signal(SIGUSR2, SIG_IGN);

    std::string error;
    const auto pid = Processes::spawnDetached({"sleep", "30"}, error);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    signal(SIGUSR2, ignored);
    close(leaky[0]);
    close(leaky[1]);
    ASSERT_TRUE(pid) << error;

    // The dynamic loader opens the program's libraries for a moment; an inherited
    // descriptor stays.
    std::map<int, std::string> descriptors;
    EXPECT_TRUE(eventually(
        [&] {
            descriptors = openDescriptors(*pid);
            return descriptors.size() == 3 && descriptors.contains(0) && descriptors.contains(1) && descriptors.contains(2);
        },
        30s, 20ms))
        << testing::PrintToString(descriptors);
    // Signals 1 to 31; the C library keeps the real-time ones above for itself.
    EXPECT_EQ(std::stoull(statusField(*pid, "SigBlk"), nullptr, 16) & 0x7fffffff, 0u);
    EXPECT_EQ(std::stoull(statusField(*pid, "SigIgn"), nullptr, 16) & 0x7fffffff, 0u);
    kill(*pid, SIGTERM);
    EXPECT_EQ(waitForEnd(*pid), 128 + SIGTERM);
}

TEST(Processes, AScriptIsRunningWhileItsInterpreterRunsIt)
{
    TemporaryDirectory folder;
    const std::string script = folder / "stand-in app";
    // It waits on its input, so the shell itself is the process that runs it.
    ASSERT_TRUE(Files::atomicReplace(script, "#!/bin/sh\nread line\n", 0755));
    const std::string resolved = Paths::resolveLinks(script);
    EXPECT_FALSE(Processes::isRunning(resolved));

    // Started by its path (the kernel runs "/bin/sh <path>"), or handed to a shell by a
    // name relative to the shell's folder.
    const std::pair<std::vector<std::string>, std::string> starts[] = {
        {{script}, ""},
        {{"sh", "stand-in app"}, folder.path()},
    };
    for (const auto& [argv, workingDirectory] : starts) {
        SCOPED_TRACE(argv.back());
        Subprocess::Options options;
        options.workingDirectory = workingDirectory;
        Subprocess running(argv, options);
        EXPECT_TRUE(Processes::isRunning(resolved));
        running.finish();
    }
    // Only a script is looked for on command lines: a program that is merely named in
    // one (as a file to read) is not running.
    const std::string program = Processes::resolveExecutable("true").value();
    Subprocess reader({"tail", "-f", program});
    EXPECT_FALSE(Processes::isRunning(program));
    kill(reader.pid(), SIGTERM);
}

TEST(Processes, TellsWhoListensOnAPort)
{
    LoopbackListener listener;
    std::string name;
    ASSERT_TRUE(Files::readAll("/proc/self/comm", name));
    name.pop_back();
    const auto holder = Processes::listeningOn(static_cast<uint16_t>(listener.port()));
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, getpid());
    EXPECT_EQ(holder->name, name);
    // A connection to it is no listener.
    const int client = LoopbackListener::connectTo(listener.port());
    const int served = listener.acceptOne();
    listener.close();
    EXPECT_FALSE(Processes::listeningOn(static_cast<uint16_t>(listener.port())));
    close(client);
    close(served);
}

// The kernel keeps a process's name cut at 15 bytes; a listener is named in full,
// whether its program file has the long name or a link to it does.
TEST(Processes, NamesAListenerByItsWholeProgramName)
{
    const auto socat = Processes::resolveExecutable("socat");
    if (!socat) GTEST_SKIP() << "socat is not installed";
    TemporaryDirectory folder;
    const std::string copy = folder / "socat-copied-under-a-long-name";
    const std::string link = folder / "socat-linked-under-a-long-name";
    ASSERT_EQ(Subprocess::run({"cp", *socat, copy}).exitStatus, 0);
    ASSERT_EQ(symlink(socat->c_str(), link.c_str()), 0);
    for (const std::string& program : {copy, link}) {
        SCOPED_TRACE(program);
        const int port = freeLoopbackPort();
        Subprocess holder({program, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr", "STDOUT"});
        std::optional<Processes::ProcessName> found;
        EXPECT_TRUE(eventually([&] { return (found = Processes::listeningOn(static_cast<uint16_t>(port))).has_value(); },
                               30s));
        if (found) {
            EXPECT_EQ(found->name, Paths::lastComponent(program));
            EXPECT_EQ(found->pid, holder.pid());
        }
        kill(holder.pid(), SIGTERM);
        holder.finish();
    }
}

} // namespace
