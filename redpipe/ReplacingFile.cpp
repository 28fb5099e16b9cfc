#include "ReplacingFile.h"

#include "WriteAll.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace redpipecore {

namespace {

// The unfinished file, for the stop signals' handler. A handler may neither allocate nor
// follow a pointer the main thread could free in the meantime, so the name lives in a
// buffer of its own. mkostemp() writes the name into it, so from the moment the file
// exists the handler knows it.
char unfinishedPath[PATH_MAX];
std::atomic<bool> unfinished{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read from a signal handler");

extern "C" void removeUnfinishedAndStop(int signal)
{
    const int saved = errno;
    if (unfinished.load()) {
        ::unlink(unfinishedPath);
    }
    // The signal's own ending, so whoever started the program sees how it ended.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved;
}

// SIGINT, SIGTERM and SIGHUP take the unfinished file with them. A signal the program
// was started with ignored stays ignored.
void removeUnfinishedOnStopSignals()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = removeUnfinishedAndStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

// The path a chain of links leads to, each relative link read from its own folder;
// nothing when a link on the way is one of /proc's, which names an open descriptor
// (/dev/stdout, /proc/self/fd/1) that only writing through it reaches.
std::optional<std::string> linkedPath(std::string path)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat item {};
        if (::lstat(path.c_str(), &item) != 0 || !S_ISLNK(item.st_mode)) {
            return path;
        }
        const std::string folder = std::filesystem::path(path).parent_path().string();
        struct statfs system {};
        if (::statfs(folder.empty() ? "." : folder.c_str(), &system) != 0 || system.f_type == PROC_SUPER_MAGIC) {
            return std::nullopt;
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            return std::nullopt;
        }
        target.resize(static_cast<size_t>(length));
        path = target.front() == '/' || folder.empty() ? target : folder + "/" + target;
    }
    return std::nullopt; // a loop: the open says so
}

// Removes the unfinished file, then stops telling the handler of it: a signal in
// between only removes it a second time, to no effect.
void removeUnfinished(const std::string& temporary)
{
    ::unlink(temporary.c_str());
    unfinished = false;
}

} // namespace

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {}

ReplacingFile::~ReplacingFile()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temporary_.empty()) {
        removeUnfinished(temporary_);
    }
}

bool ReplacingFile::open()
{
    // A link is never replaced by a file of its own name: what it leads to is, unless
    // that is an open descriptor, which is written through.
    const auto linked = linkedPath(path_);
    if (linked) {
        path_ = *linked;
    }
    struct stat existing {};
    if (!linked || (::lstat(path_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode))) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        struct stat opened {};
        seekable_ = fd_ >= 0 && ::fstat(fd_, &opened) == 0 && S_ISREG(opened.st_mode);
        return fd_ >= 0;
    }
    const std::string name = path_ + ".partial-XXXXXX";
    if (name.size() >= sizeof unfinishedPath) {
        errno = ENAMETOOLONG;
        return false;
    }
    removeUnfinishedOnStopSignals();
    name.copy(unfinishedPath, name.size());
    unfinishedPath[name.size()] = '\0';
    unfinished = true;
    fd_ = ::mkostemp(unfinishedPath, O_CLOEXEC);
    if (fd_ < 0) {
        unfinished = false;
        return false;
    }
    temporary_ = unfinishedPath;
    seekable_ = true;
    // mkostemp makes the file private; give it the mode a plain create would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
}

bool ReplacingFile::write(const void* data, size_t length)
{
    return WriteAll(fd_, static_cast<const uint8_t*>(data), length);
}

bool ReplacingFile::writeAt(uint64_t offset, const void* data, size_t length)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const ssize_t written = ::pwrite(fd_, bytes, length, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        offset += static_cast<uint64_t>(written);
        length -= static_cast<size_t>(written);
    }
    return true;
}

bool ReplacingFile::commit()
{
    if (fd_ < 0) {
        return false;
    }
    const bool synced = temporary_.empty() || ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        return false;
    }
    if (!temporary_.empty()) {
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
            return false;
        }
        // Renamed: the name is free, and a late signal's unlink finds nothing.
        unfinished = false;
    }
    committed_ = true;
    return true;
}

} // namespace redpipecore
