#include "UnfinishedFile.h"

#include "Platform/Files/Files.h"
#include "StopSignalsHeld.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <random>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace redpipecore {

namespace {

constexpr std::string_view marker = ".partial-";
constexpr size_t randomLength = 6;
constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The named file, for the stop signals' handler. A handler may neither allocate nor
// follow a pointer the main thread could free in the meantime, so the name lives in a
// buffer of its own, told only while the stop signals are held.
char namedFile[NAME_MAX + 1];
std::atomic<int> namedFolder{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

extern "C" void removeNamedAndStop(int signal)
{
    const int saved = errno;
    if (const int folder = namedFolder.load(); folder >= 0) {
        ::unlinkat(folder, namedFile, 0);
    }
    // The signal's own ending, so whoever started the program sees how it ended.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved;
}

// The stop signals take the named file with them. A signal the program was started
// with ignored stays ignored.
void removeNamedOnStopSignals()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = removeNamedAndStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : StopSignalsHeld::stopSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            ::sigaction(signal, &action, nullptr);
        }
    }
}

void tell(int folder, const std::string& name)
{
    name.copy(namedFile, name.size());
    namedFile[name.size()] = '\0';
    namedFolder = folder;
}

void forget()
{
    namedFolder = -1;
}

// "<output name>.partial-": a name of up to 255 bytes, the most a folder takes, has
// no room for the rest, so it is cut short, and never inside a character (a file
// system that checks names would refuse half of one).
std::string namePrefix(int folder, const std::string& outputName)
{
    const long longest = std::min<long>(::fpathconf(folder, _PC_NAME_MAX), NAME_MAX);
    const long room = longest - static_cast<long>(marker.size() + randomLength);
    size_t cut = std::min(outputName.size(), static_cast<size_t>(std::max(room, 1L)));
    while (cut > 1 && cut < outputName.size() && (static_cast<unsigned char>(outputName[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return outputName.substr(0, cut) + std::string(marker);
}

std::string randomPart()
{
    std::random_device device;
    std::string part;
    for (size_t i = 0; i < randomLength; ++i) {
        part += letters[device() % (sizeof letters - 1)];
    }
    return part;
}

} // namespace

UnfinishedFile::~UnfinishedFile()
{
    if (!name_.empty()) {
        // Removed while still locked, so no other writer can take it for a killed one's.
        const StopSignalsHeld held;
        ::unlinkat(folder_, name_.c_str(), 0);
        forget();
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool UnfinishedFile::create(int folder, const std::string& outputName, mode_t mode)
{
    folder_ = folder;
    outputName_ = outputName;
    prefix_ = namePrefix(folder, outputName);
    // What writers of this output left when they were killed: a live one holds its lock.
    Files::removeUnheldTemporariesAt(
        folder,
        [this](std::string_view name) {
            return name.size() == prefix_.size() + randomLength && name.substr(0, prefix_.size()) == prefix_
                && name.find_first_not_of(letters, prefix_.size()) == std::string_view::npos;
        },
        std::chrono::seconds(0));

    // A file without a name is given one at the end through /proc/self/fd: without /proc
    // (a bare mount namespace) it has a name from the start.
    if (::access("/proc/self/fd", X_OK) == 0) {
        fd_ = ::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            // Locked before it has a name, so that it is never seen unlocked once it has one.
            ::flock(fd_, LOCK_EX);
            return true;
        }
        // EISDIR: a kernel without O_TMPFILE.
        if (errno != EOPNOTSUPP && errno != EISDIR) {
            return false;
        }
    }
    removeNamedOnStopSignals();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const bool made = takeName([&](const char* name) {
            fd_ = ::openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            return fd_ >= 0;
        });
        if (!made) {
            return false;
        }
        // Locked, and still named: a later writer may have taken it for a killed one's in
        // the moment before the lock, and removed it.
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat status {};
        if (::fstat(fd_, &status) == 0 && status.st_nlink > 0) {
            return true;
        }
        ::close(fd_);
        fd_ = -1;
        name_.clear();
        forget();
    }
    errno = EEXIST;
    return false;
}

bool UnfinishedFile::moveToOutput(bool replace)
{
    if (name_.empty()) {
        const std::string descriptor = "/proc/self/fd/" + std::to_string(fd_);
        const auto link = [&](const char* name) {
            return ::linkat(AT_FDCWD, descriptor.c_str(), folder_, name, AT_SYMLINK_FOLLOW) == 0;
        };
        // A link never replaces anything: where nothing may be replaced, it names the
        // output at once.
        if (!replace) {
            return link(outputName_.c_str());
        }
        removeNamedOnStopSignals();
        if (!takeName(link)) {
            return false;
        }
    }
    const StopSignalsHeld held;
    const bool moved = replace ? ::renameat(folder_, name_.c_str(), folder_, outputName_.c_str()) == 0
                               : Files::moveNoReplaceAt(folder_, name_, folder_, outputName_);
    if (moved) {
        name_.clear();
        forget();
    }
    return moved;
}

bool UnfinishedFile::takeName(const std::function<bool(const char* name)>& make)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = prefix_ + randomPart();
        // The handler learns the name together with its coming to be: told before, it
        // could remove another's file of that name; after, it could miss ours.
        const StopSignalsHeld held;
        if (make(name.c_str())) {
            name_ = name;
            tell(folder_, name_);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

} // namespace redpipecore
