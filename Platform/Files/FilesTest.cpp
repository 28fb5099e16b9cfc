#include "Platform/Files/FileLock.h"
#include "Platform/Files/Files.h"
#include "TestSupport/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::set<std::string> entries(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename());
    }
    return names;
}

mode_t permissions(const std::string& path)
{
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string contentsOf(const std::string& path)
{
    std::string contents;
    EXPECT_TRUE(Files::readAll(path, contents)) << path;
    return contents;
}

// Sets the umask for one test.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(umask(mask)) { }
    ~ScopedUmask() { umask(saved_); }

private:
    mode_t saved_;
};

TEST(FilesTest, TellsItemsApart)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "file", "x"));
    ASSERT_EQ(symlink("missing", (folder / "dangling").c_str()), 0);
    ASSERT_EQ(symlink(folder.path().c_str(), (folder / "folderLink").c_str()), 0);

    struct Case {
        const char* name;
        bool exists;
        bool directory;
    };
    const Case cases[] = {
        {"file", true, false},
        {"dangling", true, false},
        {"folderLink", true, true},
        {"missing", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Files::itemExists(folder / c.name), c.exists) << c.name;
        EXPECT_EQ(Files::isDirectory(folder / c.name), c.directory) << c.name;
    }
}

TEST(FilesTest, TellsWhyAPathMayNotBeWritten)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "file", "x"));
    EXPECT_EQ(Files::writeAccess(folder.path()), std::error_code());
    EXPECT_EQ(Files::writeAccess(folder / "file"), std::error_code());
    EXPECT_EQ(Files::writeAccess(folder / "missing"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(Files::writeAccess(folder / "file/sub"), std::errc::not_a_directory);
}

TEST(FilesTest, CreatesDirectories)
{
    TemporaryDirectory folder;
    EXPECT_TRUE(Files::createDirectories(folder / "a/b/c/"));
    EXPECT_TRUE(Files::isDirectory(folder / "a/b/c"));
    EXPECT_TRUE(Files::createDirectories(folder / "a/b"));

    ASSERT_TRUE(Files::atomicReplace(folder / "file", "x"));
    errno = 0;
    EXPECT_FALSE(Files::createDirectories(folder / "file/sub"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(Files::createDirectories(folder / "file"));
}

TEST(FilesTest, ReadsWholeFiles)
{
    TemporaryDirectory folder;
    const std::string bytes = std::string("a\0b", 3) + std::string(200000, 'z');
    ASSERT_TRUE(Files::atomicReplace(folder / "file", bytes));
    EXPECT_EQ(contentsOf(folder / "file"), bytes);

    std::string contents = "stale";
    EXPECT_FALSE(Files::readAll(folder / "missing", contents));
    EXPECT_EQ(errno, ENOENT);
}

TEST(FilesTest, AtomicReplaceWritesContentsWithTheExactMode)
{
    ScopedUmask mask(077);
    TemporaryDirectory folder;
    const std::string path = folder / "state.json";
    for (const mode_t mode : {0600, 0644, 0666}) {
        const std::string bytes = "contents " + std::to_string(mode);
        ASSERT_TRUE(Files::atomicReplace(path, bytes, mode));
        EXPECT_EQ(contentsOf(path), bytes);
        EXPECT_EQ(permissions(path), mode);
        EXPECT_EQ(entries(folder.path()), std::set<std::string>{"state.json"});
    }
}

TEST(FilesTest, FailedAtomicReplaceLeavesNothingBehind)
{
    TemporaryDirectory folder;
    errno = 0;
    EXPECT_FALSE(Files::atomicReplace(folder / "missing/state.json", "x"));
    EXPECT_EQ(errno, ENOENT);

    // The rename fails only after the temporary file has been written.
    ASSERT_TRUE(Files::createDirectories(folder / "occupied/inside"));
    errno = 0;
    EXPECT_FALSE(Files::atomicReplace(folder / "occupied", "x"));
    EXPECT_NE(errno, 0);
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{"occupied"});
    EXPECT_TRUE(Files::isDirectory(folder / "occupied/inside"));
}

// A kill during an atomic replacement leaves its temporary file behind; only those no
// writer is still working on go.
TEST(FilesTest, RemovesTheTemporariesOfKilledReplacements)
{
    TemporaryDirectory folder;
    const auto make = [&](const std::string& name, bool old) {
        ASSERT_TRUE(Files::atomicReplace(folder / name, "x"));
        if (old) {
            const timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (folder / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    };
    make(".drive-helper-status.json.AbC123", true);
    make(".orvo-landed-events.cursor.x9Y8z7", true);
    make(".orvo-helper.json.XyZ789", true); // a writer still at work
    make(".drive-helper-control.json.Qw3rT9", false); // too new to tell
    make(".state.json.ABCDE", true);
    make(".state.json.ABCDE!", true);
    make("drive-helper-status.json", true);
    make("state.json.ABCDEF", true);
    ASSERT_TRUE(Files::createDirectories(folder / ".folder.json.ABCDEF"));
    ASSERT_EQ(symlink("drive-helper-status.json", (folder / ".link.json.ABCDEF").c_str()), 0);
    const int writer = open((folder / ".orvo-helper.json.XyZ789").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(flock(writer, LOCK_EX), 0);

    EXPECT_EQ(Files::removeStaleTemporaries(folder.path()), 2);
    close(writer);
    EXPECT_EQ(entries(folder.path()),
        (std::set<std::string> {".orvo-helper.json.XyZ789", ".drive-helper-control.json.Qw3rT9", ".state.json.ABCDE",
            ".state.json.ABCDE!", "drive-helper-status.json", "state.json.ABCDEF", ".folder.json.ABCDEF",
            ".link.json.ABCDEF"}));
    EXPECT_EQ(Files::removeStaleTemporaries(folder / "missing"), 0);
}

TEST(FilesTest, MoveNoReplaceNeverReplaces)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "a", "a"));
    ASSERT_TRUE(Files::atomicReplace(folder / "b", "b"));
    EXPECT_FALSE(Files::moveNoReplace(folder / "a", folder / "b"));
    EXPECT_EQ(errno, EEXIST);
    std::string contents;
    ASSERT_TRUE(Files::readAll(folder / "b", contents));
    EXPECT_EQ(contents, "b");

    EXPECT_TRUE(Files::moveNoReplace(folder / "a", folder / "c"));
    EXPECT_FALSE(Files::itemExists(folder / "a"));
    EXPECT_TRUE(Files::itemExists(folder / "c"));
}

// Where case counts, "A" is an entry of its own, even a hard link to "a" with the same
// status: only a name the folder does not list can be "a" under another spelling.
TEST(FilesTest, AnotherSpellingIsTheSameEntryOnlyWhenTheFolderDoesNotListIt)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "a", "a"));
    ASSERT_EQ(link((folder / "a").c_str(), (folder / "A").c_str()), 0);
    const int fd = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Files::isSameEntryAt(fd, "a", "A"));
    EXPECT_FALSE(Files::isSameEntryAt(fd, "a", "a"));
    EXPECT_FALSE(Files::moveNoReplaceAt(fd, "a", fd, "A"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(Files::itemExists(folder / "a"));
    close(fd);
}

TEST(FilesTest, AppendAllCreatesAndAppends)
{
    ScopedUmask mask(022);
    TemporaryDirectory folder;
    const std::string path = folder / "log";
    ASSERT_TRUE(Files::appendAll(path, "one\n", 0600));
    ASSERT_TRUE(Files::appendAll(path, "two\n", 0644));
    EXPECT_EQ(contentsOf(path), "one\ntwo\n");
    EXPECT_EQ(permissions(path), 0600);
}

TEST(FilesTest, FailedAppendRemovesThePartOfTheBatchThatWasWritten)
{
    TemporaryDirectory folder;
    const std::string path = folder / "log";
    const std::string existing = "existing line\n";
    ASSERT_TRUE(Files::appendAll(path, existing));

    // The file size limit lets the batch start but not finish; it binds root as well.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{existing.size() + 10, existing.size() + 10};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(2);
        }
        const bool appended = Files::appendAll(path, std::string(100, 'x'));
        _exit(!appended && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(contentsOf(path), existing);
}

bool canLock(const std::string& path, int operation)
{
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const bool locked = flock(fd, operation | LOCK_NB) == 0;
    close(fd);
    return locked;
}

TEST(FileLockTest, ExcludesOtherLockers)
{
    struct Case {
        FileLock::Mode mode;
        bool othersShare;
    };
    const Case cases[] = {
        {FileLock::Mode::exclusive, false},
        {FileLock::Mode::shared, true},
    };
    TemporaryDirectory folder;
    const std::string path = folder / "locks/sub/state.lock";
    for (const auto& c : cases) {
        {
            FileLock lock(path, c.mode);
            ASSERT_TRUE(lock.locked());
            EXPECT_FALSE(canLock(path, LOCK_EX));
            EXPECT_EQ(canLock(path, LOCK_SH), c.othersShare);
        }
        EXPECT_TRUE(canLock(path, LOCK_EX));
    }
}

TEST(FileLockTest, WaitsForTheHolder)
{
    TemporaryDirectory folder;
    const std::string path = folder / "state.lock";
    auto holder = std::make_unique<FileLock>(path);
    std::atomic<bool> granted = false;
    std::thread waiter([&] {
        FileLock lock(path);
        granted = lock.locked();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(granted);
    holder.reset();
    waiter.join();
    EXPECT_TRUE(granted);
}

TEST(FileLockTest, NotLockedWhenTheFileCannotBeOpened)
{
    TemporaryDirectory folder;
    ASSERT_TRUE(Files::atomicReplace(folder / "file", "x"));
    EXPECT_FALSE(FileLock(folder / "file/state.lock").locked());
}

} // namespace
