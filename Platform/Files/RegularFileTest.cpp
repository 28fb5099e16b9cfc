#include "Platform/Files/RegularFile.h"

#include "Platform/Files/FileLock.h"
#include "Platform/Files/Files.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <future>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// What a read of the path gives, as "read <bytes>" or "refused <errno text>". It runs on a
// thread of its own, so a read that waits for good fails the test instead of hanging it.
std::string readOutcome(const std::string& path)
{
    const auto outcome = answerWithin(
        [path] {
            std::string contents = "stale";
            // Far above any file here, far below what /dev/zero would fill.
            if (RegularFile::readAll(path, contents, 1 << 20)) return "read " + std::to_string(contents.size());
            return "refused " + std::string(std::strerror(errno)) + (contents.empty() ? "" : " with contents");
        },
        30s);
    return outcome.value_or("still waiting");
}

// A listener for the openat calls of the calling thread alone: each waits until the
// listener lets it go on. -1 and errno when the kernel will not make one.
int holdOpensOfThisThread()
{
    // Only openat is stopped. A filter may be set by a thread that gives up gaining
    // privileges through set-user-ID programs, which this one never runs.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter = {static_cast<unsigned short>(std::size(code)), code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
}

// What the work answers, as answerWithin gives it, when its first open starts only once
// `between` has run: the work's thread is stopped in the openat call and then let go on
// as it was. What `between` does to a file lands surely after every look the work took
// before its open, and before the open itself.
std::optional<std::string> answerWithTheOpenHeld(std::function<std::string()> work, std::function<void()> between)
{
    auto listener = std::make_shared<std::promise<int>>();
    std::future<int> listening = listener->get_future();
    std::atomic<bool> answered = false;
    std::thread releaser([&] {
        const int fd = listening.get();
        if (fd < 0) return;
        bool first = true;
        while (!answered) {
            pollfd ready = {fd, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            if (ready.revents & POLLHUP) break; // the work's thread has ended
            seccomp_notif call {};
            if (ioctl(fd, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
            if (std::exchange(first, false)) between();
            seccomp_notif_resp goOn {};
            goOn.id = call.id;
            goOn.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl(fd, SECCOMP_IOCTL_NOTIF_SEND, &goOn);
        }
        close(fd);
    });
    auto answer = answerWithin(
        [listener, work = std::move(work)] {
            const int fd = holdOpensOfThisThread();
            const std::string why = std::strerror(errno);
            listener->set_value(fd);
            return fd < 0 ? "no seccomp listener: " + why : work();
        },
        30s);
    answered = true;
    releaser.join();
    return answer;
}

TEST(RegularFile, ReadsRegularFilesAndRefusesAnythingElseAtOnce)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "state.json", "{}"));
    EXPECT_EQ(readOutcome(folder / "state.json"), "read 2");
    // Through a link, too; files of /proc are regular files that report no size.
    ASSERT_EQ(symlink("state.json", (folder / "link.json").c_str()), 0);
    EXPECT_EQ(readOutcome(folder / "link.json"), "read 2");
    const std::string proc = readOutcome("/proc/self/status");
    EXPECT_EQ(proc.rfind("read ", 0), 0u) << proc;
    EXPECT_NE(proc, "read 0");
    EXPECT_EQ(readOutcome(folder / "missing.json"), "refused " + std::string(std::strerror(ENOENT)));

    for (const auto& special : makeSpecialFiles(folder.path(), "state.json")) {
        SCOPED_TRACE(special.path);
        const int why = special.kind == "a folder" ? EISDIR : RegularFile::notRegular;
        EXPECT_EQ(readOutcome(special.path), "refused " + std::string(std::strerror(why)));
        EXPECT_EQ(RegularFile::otherKind(special.path), special.kind);
    }
    EXPECT_EQ(RegularFile::otherKind(folder / "state.json"), "");
    EXPECT_EQ(RegularFile::otherKind(folder / "missing.json"), "");
}

TEST(RegularFile, AsksNotToFollowALinkAndGivesTheOpenFilesStatus)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "file", "bytes"));
    ASSERT_EQ(symlink("file", (folder / "link").c_str()), 0);
    EXPECT_EQ(RegularFile::openAt(AT_FDCWD, folder / "link", O_RDONLY | O_NOFOLLOW), -1);
    EXPECT_EQ(errno, ELOOP);
    struct stat status {};
    const int fd = RegularFile::openAt(AT_FDCWD, folder / "file", O_RDONLY, 0, &status);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(status.st_size, 5);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
}

// A journal or a lock file with a FIFO in its place: no writer or locker waits for a
// reader, and the FIFO is left as it is.
TEST(RegularFile, AppendsAndLocksOnlyRegularFiles)
{
    TemporaryDirectory folder;
    const std::string fifo = folder / "journal.jsonl";
    ASSERT_TRUE(plantFifo(fifo));
    const auto appended = answerWithin(
        [fifo] { return Files::appendAll(fifo, "{}\n") ? std::string("appended") : std::strerror(errno); }, 30s);
    EXPECT_EQ(appended, std::strerror(RegularFile::notRegular));
    const auto locked = answerWithin([fifo] { return FileLock(fifo).locked() ? "locked" : "not locked"; }, 30s);
    EXPECT_EQ(locked, "not locked");
    struct stat status {};
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// The look finds a regular file, and a FIFO is in its place by the time of the open: the
// open must not wait for a writer (or a reader) either.
TEST(RegularFile, AFifoSwappedInAfterTheLookHoldsNothingUp)
{
    TemporaryDirectory folder;
    const std::string path = folder / "state.json";
    const std::vector<std::pair<std::string, std::function<std::string()>>> opens = {
        {"read", [path] {
             std::string contents;
             return RegularFile::readAll(path, contents) ? "read" : std::strerror(errno);
         }},
        {"append", [path] { return Files::appendAll(path, "{}\n") ? "appended" : std::strerror(errno); }},
    };
    for (const auto& [name, open] : opens) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Files::atomicReplace(path, "{}"));
        const auto outcome = answerWithTheOpenHeld(open, [path] { ASSERT_TRUE(plantFifo(path)); });
        EXPECT_EQ(outcome.value_or("still waiting"), std::strerror(RegularFile::notRegular));
        struct stat status {};
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        // An open left waiting goes on once the FIFO has both ends.
        close(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
}

} // namespace
