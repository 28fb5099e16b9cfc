/*
 * Tests the monitor in two ways: with a rewritten mountinfo fixture and direct calls to
 * checkNow(), and with real mounts that must wake the main loop. Both turn events into short text
 * lines and compare those. The real mounts happen in a forked child with its own mount namespace,
 * which reports back through its exit status: 0 for success, 77 for a skip, otherwise the number
 * of the step that failed.
 */
#include "Platform/Mounts/MountMonitor.h"

#include "Platform/Files/Files.h"
#include "Platform/Mounts/SystemPaths.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr std::string_view rootLine = "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n";
constexpr std::string_view cardLine = "60 28 8:17 / /media/me/Card rw shared:30 - exfat /dev/sdb1 rw\n";
// The doubled backslash puts "\040" in the file, as the kernel writes a space, so the expected
// name is "Backup Disk". The numbers 8:33 and the root "/" identify this file system in the rename
// below.
constexpr std::string_view backupLine = "61 28 8:33 / /media/me/Backup\\040Disk rw - ext4 /dev/sdc1 rw\n";

// "kind point" for each event, "renamed old -> new" for a rename.
std::vector<std::string> describe(const std::vector<MountEvent>& events)
{
    std::vector<std::string> lines;
    for (const auto& event : events) {
        switch (event.kind) {
        case MountEvent::Kind::mounted: lines.push_back("mounted " + event.mount.mountPoint); break;
        case MountEvent::Kind::unmounted: lines.push_back("unmounted " + event.mount.mountPoint); break;
        case MountEvent::Kind::renamed:
            lines.push_back("renamed " + event.previousMountPoint + " -> " + event.mount.mountPoint);
            break;
        }
    }
    return lines;
}

using Lines = std::vector<std::string>;

// /proc files take one plain write; they cannot be replaced through a rename.
bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    // A short write counts as failure, since the text has to arrive in one piece.
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

} // namespace

TEST(MountMonitor, ReportsWhatChangedBetweenTwoReadsOfTheTable)
{
    TemporaryDirectory folder;
    const std::string mountInfo = folder / "mountinfo";
    const auto rewrite = [&](std::initializer_list<std::string_view> lines) {
        std::string text;
        for (const auto line : lines) {
            text += line;
        }
        // A failed assertion leaves just this lambda, not the test, and works here because the
        // lambda returns nothing.
        ASSERT_TRUE(Files::atomicReplace(mountInfo, text));
    };
    rewrite({rootLine, cardLine});
    // Must be in place before the monitor is built, because the constructor copies the path. Being
    // a replaced path, it also leaves the monitor without a watch, so the loop never has to run.
    SystemPaths::Override paths({.mountInfo = mountInfo});
    MainLoop loop;
    std::vector<Lines> reports;
    MountMonitor monitor(loop, [&](const std::vector<MountEvent>& events) { reports.push_back(describe(events)); });

    monitor.checkNow();
    EXPECT_TRUE(reports.empty()) << "the first read is the starting point";

    rewrite({rootLine, cardLine, backupLine});
    monitor.checkNow();
    rewrite({rootLine, backupLine});
    monitor.checkNow();
    // The same device and folder at a new point, beside a card mounted again.
    rewrite({rootLine, "61 28 8:33 / /media/me/Backup rw - ext4 /dev/sdc1 rw\n", cardLine});
    monitor.checkNow();
    // Another file system mounted over the card's point covers it.
    rewrite({rootLine, "61 28 8:33 / /media/me/Backup rw - ext4 /dev/sdc1 rw\n", cardLine,
             "70 60 8:49 / /media/me/Card rw - vfat /dev/sdd1 rw\n"});
    monitor.checkNow();
    // Unreadable: no change, and the next good read compares with the last good one.
    std::remove(mountInfo.c_str());
    // The read gives an empty table, which checkNow() ignores. The stored table still has the
    // backup and both card mounts for the next comparison.
    monitor.checkNow();
    rewrite({rootLine});
    monitor.checkNow();
    // Nothing has changed since the call before, so this one must add no report.
    monitor.checkNow();

    // One entry for each call that found a change. The last holds a single unmount of the card's
    // point although two mounts left it, because the covered one was not visible.
    const std::vector<Lines> expected = {
        {"mounted /media/me/Backup Disk"},
        {"unmounted /media/me/Card"},
        {"renamed /media/me/Backup Disk -> /media/me/Backup", "mounted /media/me/Card"},
        {"unmounted /media/me/Card", "mounted /media/me/Card"},
        {"unmounted /media/me/Backup", "unmounted /media/me/Card"},
    };
    EXPECT_EQ(reports, expected);
}

TEST(MountMonitor, HearsTheKernelWhenTheMountTableChanges)
{
    // Mounting needs a mount namespace of our own, made in a child so the test process and
    // the machine's mounts are left alone.
    TemporaryDirectory folder;
    const std::string first = folder / "first";
    const std::string second = folder / "second";
    ASSERT_EQ(mkdir(first.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Read before unshare(): in a new user namespace without a map, these calls no longer
        // return the real ids.
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        // A plain mount namespace needs privilege. Without it, a user namespace is made along with
        // it and the caller is mapped to root inside. An unprivileged process must deny setgroups
        // before it may write gid_map, so the order of the writes matters.
        if (unshare(CLONE_NEWNS) != 0) {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0
                || !writeProcFile("/proc/self/setgroups", "deny")
                || !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
                || !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
                // _exit() ends the child without running the destructors and exit handlers it
                // inherited from the test process.
                _exit(77);
            }
        }
        // Makes the whole tree private, so the mounts below do not spread back to the machine. The
        // move needs this too: the kernel refuses to move a mount whose parent is shared.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(77);
        }
        MainLoop loop;
        std::vector<Lines> reports;
        // Built inside the new namespace and before the first mount, so the starting table does
        // not yet hold the test's mounts.
        MountMonitor monitor(loop, [&](const std::vector<MountEvent>& events) {
            reports.push_back(describe(events));
            loop.stop();
        });
        const auto expect = [&](int step, const Lines& lines) {
            // Runs the loop until a report stops it, or for five seconds at most, so a lost notice
            // fails the step instead of hanging. The timer is cancelled so that it cannot stop a
            // later step's run.
            const auto timeout = loop.addTimer(5s, [&] { loop.stop(); });
            loop.run();
            loop.cancelTimer(timeout);
            if (reports.empty() || reports.back() != lines) {
                _exit(step);
            }
            // Cleared so that a step which hears nothing cannot pass on an earlier report.
            reports.clear();
        };
        if (mount("orvo-test", first.c_str(), "tmpfs", 0, nullptr) != 0) {
            _exit(77);
        }
        expect(1, {"mounted " + first});
        // A move keeps the device number and root folder, so the monitor should see one rename
        // rather than an unmount and a mount.
        if (mount(first.c_str(), second.c_str(), nullptr, MS_MOVE, nullptr) != 0) {
            _exit(2);
        }
        expect(3, {"renamed " + first + " -> " + second});
        if (umount(second.c_str()) != 0) {
            _exit(4);
        }
        expect(5, {"unmounted " + second});
        // A label that mountinfo escapes (space, tab, backslash, line feed) and letters
        // outside ASCII: reported under its real name.
        const std::string odd = folder / "Média Disk\t\\Ünï\ncode";
        // Even steps stand for a system call that failed, odd ones for a report that was missing
        // or wrong.
        if (mkdir(odd.c_str(), 0755) != 0 || mount("orvo-test", odd.c_str(), "tmpfs", 0, nullptr) != 0) {
            _exit(6);
        }
        expect(7, {"mounted " + odd});
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this comes before the status is
    // compared.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) {
        GTEST_SKIP() << "no mount namespace can be made here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}
