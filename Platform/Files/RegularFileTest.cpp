#include "Platform/Files/RegularFile.h"

#include "Platform/Files/FileLock.h"
#include "Platform/Files/Files.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/SpecialFiles.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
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

} // namespace
