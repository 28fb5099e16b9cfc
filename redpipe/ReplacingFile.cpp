#include "ReplacingFile.h"

#include "Platform/Files/RegularFile.h"
#include "StopSignalsHeld.h"
#include "WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace redpipecore {

namespace {

constexpr const char* accessAcl = "system.posix_acl_access";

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

// The new take gets what the user set on the file it replaces: its owner and group
// where this user may give them (only root gives a file to another owner; a user gives
// it any group of theirs), its access ACL (or none), and its permission bits, never
// wider. Where the group or the ACL could not be kept, the group the bits now speak for
// gets no more than everyone else had.
void keepWhatTheUserSet(int fd, const struct stat& old, const std::string& oldPath)
{
    const bool sameGroup = ::fchown(fd, old.st_uid, old.st_gid) == 0
        || ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    std::vector<char> acl(static_cast<size_t>(std::max<ssize_t>(::lgetxattr(oldPath.c_str(), accessAcl, nullptr, 0), 0)));
    const ssize_t aclSize = acl.empty() ? 0 : ::lgetxattr(oldPath.c_str(), accessAcl, acl.data(), acl.size());
    // The ACL sets the permission bits as well.
    if (sameGroup && aclSize > 0 && ::fsetxattr(fd, accessAcl, acl.data(), static_cast<size_t>(aclSize), 0) == 0) {
        return;
    }
    // The folder's default ACL may have given the new file entries the old one lacked,
    // which the group bits would then let through.
    const bool inheritedStays =
        aclSize == 0 && ::fremovexattr(fd, accessAcl) != 0 && errno != ENODATA && errno != ENOTSUP;
    mode_t bits = old.st_mode & 0777;
    if (!sameGroup || aclSize != 0 || inheritedStays) {
        bits &= ~0070 | (bits & 0007) << 3;
    }
    ::fchmod(fd, bits);
}

} // namespace

ReplacingFile::ReplacingFile(std::string path) : path_(std::move(path)) {}

bool ReplacingFile::open()
{
    // A link is never replaced by a file of its own name: what it leads to is, unless
    // that is an open descriptor, which is written through.
    const auto linked = linkedPath(path_);
    if (linked) {
        path_ = *linked;
    }
    struct stat existing {};
    const bool found = linked && ::lstat(path_.c_str(), &existing) == 0;
    // A name longer than a folder takes, a folder that cannot be searched: said as such.
    if (linked && !found && errno != ENOENT) {
        return false;
    }
    if (!linked || (found && !S_ISREG(existing.st_mode))) {
        direct_.fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        struct stat opened {};
        seekable_ = direct_.fd >= 0 && ::fstat(direct_.fd, &opened) == 0 && S_ISREG(opened.st_mode);
        return direct_.fd >= 0;
    }
    const std::filesystem::path path(path_);
    name_ = path.filename();
    if (name_.empty() || name_ == "." || name_ == "..") {
        errno = EISDIR;
        return false;
    }
    // Search permission is all a folder needs for its files to be made and moved.
    folder_.fd = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_.fd < 0) {
        return false;
    }
    // A file the user made read-only is refused, as a shell redirection refuses it.
    if (found && ::faccessat(folder_.fd, name_.c_str(), W_OK, AT_EACCESS) != 0) {
        return false;
    }
    replaces_ = found;
    seekable_ = true;
    // A file of several names stays the one file, so that each name shows the new take.
    // So does another's file in a sticky folder (/tmp), which only its owner, the
    // folder's or root may replace.
    struct stat folder {};
    const bool sticky = ::fstat(folder_.fd, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0;
    const uid_t user = ::geteuid();
    const bool keepTheFile = found
        && (existing.st_nlink > 1 || (sticky && user != 0 && existing.st_uid != user && folder.st_uid != user));
    if (!keepTheFile && unfinished_.create(folder_.fd, name_, found ? 0600 : 0666)) {
        if (found) {
            keepWhatTheUserSet(unfinished_.fd(), existing, path_);
        }
        return true;
    }
    if (!found) {
        return false;
    }
    inPlace_ = true;
    if (keepTheFile && unfinished_.create(folder_.fd, name_, 0600)) {
        return true;
    }
    // A folder that takes no new file (nor one of its name's length, nor ...): the new take
    // is written whole in the temporary folder first.
    std::error_code error;
    staging_.fd = ::open(std::filesystem::temp_directory_path(error).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return staging_.fd >= 0 && unfinished_.create(staging_.fd, name_, 0600);
}

bool ReplacingFile::write(const void* data, size_t length)
{
    return WriteAll(out(), static_cast<const uint8_t*>(data), length);
}

bool ReplacingFile::writeAt(uint64_t offset, const void* data, size_t length)
{
    return WriteAllAt(out(), offset, static_cast<const uint8_t*>(data), length);
}

bool ReplacingFile::commit()
{
    return finish(true);
}

bool ReplacingFile::keepPartial()
{
    if (replaces_) {
        errno = EEXIST;
        return false;
    }
    return finish(false);
}

bool ReplacingFile::finish(bool replace)
{
    if (direct_.fd >= 0) {
        return ::close(std::exchange(direct_.fd, -1)) == 0;
    }
    if (unfinished_.fd() < 0) {
        errno = EBADF;
        return false;
    }
    if (inPlace_) {
        return copyOverTarget();
    }
    return ::fsync(unfinished_.fd()) == 0 && unfinished_.moveToOutput(replace);
}

bool ReplacingFile::copyOverTarget()
{
    // Opened for writing only now, as a redirection opens it: until the new take is
    // whole, the file is not touched.
    const Descriptor target(RegularFile::openAt(folder_.fd, name_, O_WRONLY | O_NOFOLLOW));
    struct stat written {};
    if (target.fd < 0 || ::fstat(unfinished_.fd(), &written) != 0) {
        return false;
    }
    // The room first: a disk that fills up half way would leave neither take.
    if (written.st_size > 0 && ::fallocate(target.fd, FALLOC_FL_KEEP_SIZE, 0, written.st_size) != 0
        && errno != EOPNOTSUPP) {
        return false;
    }
    // Stopped half way, the file would hold neither take: a stop waits for the copy.
    const StopSignalsHeld held;
    std::vector<uint8_t> buffer(1 << 20);
    for (off_t offset = 0; offset < written.st_size;) {
        const ssize_t got = ::pread(unfinished_.fd(), buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            errno = got == 0 ? EIO : errno;
            return false;
        }
        if (!WriteAllAt(target.fd, static_cast<uint64_t>(offset), buffer.data(), static_cast<uint64_t>(got))) {
            return false;
        }
        offset += got;
    }
    return ::ftruncate(target.fd, written.st_size) == 0 && ::fsync(target.fd) == 0;
}

} // namespace redpipecore
