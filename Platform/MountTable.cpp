/*
 * Parses mountinfo text into entries and answers questions about them: which mount holds a path,
 * whether a type is a network one, how to mount it again and how much room it has. Text goes
 * through parse(), where each line is split, checked and unescaped into an entry that owns its
 * strings; lines that fail are dropped. The lookups return pointers into the caller's table, so
 * they last no longer than that table stays unchanged. There is no shared state, and failures come
 * back as an empty table, null or nothing.
 */
#include "Platform/MountTable.h"

#include "Platform/BlockDevices.h"
#include "Platform/Files.h"
#include "Platform/URLText.h"

#include <array>
#include <charconv>
#include <sys/statvfs.h>

namespace {

// mountinfo writes a space, tab, line feed or backslash in a path as "\ooo".
std::string unescape(std::string_view field)
{
    std::string result;
    result.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        // A backslash without three octal digits after it is kept as it is. For "\040" the sum is
        // 0*64 + 4*8 + 0 = 32, a space. Escapes are decoded after the line is split, or that space
        // would cut the path in two.
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            result.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            result.push_back(field[i]);
        }
    }
    return result;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> result;
    while (!line.empty()) {
        const size_t space = line.find(' ');
        // A space at the very start means an empty field, which is skipped, so runs of spaces do
        // not shift the later positions.
        if (space != 0) {
            result.push_back(line.substr(0, space));
        }
        if (space == std::string_view::npos) {
            break;
        }
        line.remove_prefix(space + 1);
    }
    return result;
}

bool parseNumber(std::string_view text, unsigned& number)
{
    // The whole text must be digits: "8x" stops early, an empty text is an error, and so is a
    // number too large for unsigned.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<MountEntry> parseLine(std::string_view line)
{
    // "36 35 98:0 /root /mount/point rw,noatime [optional fields...] - ext3 /dev/sda1 rw"
    const auto parts = fields(line);
    // Six fixed fields come first, so the search starts at index 6 and a "-" in an earlier field
    // is not mistaken for the separator. With one optional field such as "shared:1" the separator
    // is at 7, and the type and source at 8 and 9.
    size_t separator = 6;
    while (separator < parts.size() && parts[separator] != "-") {
        ++separator;
    }
    // Covers both a missing separator and a line that ends before the source, so the indexing
    // below stays in range.
    if (separator + 2 >= parts.size()) {
        return std::nullopt;
    }
    MountEntry entry;
    const std::string_view device = parts[2];
    const size_t colon = device.find(':');
    if (colon == std::string_view::npos || !parseNumber(device.substr(0, colon), entry.major)
        || !parseNumber(device.substr(colon + 1), entry.minor)) {
        return std::nullopt;
    }
    entry.root = unescape(parts[3]);
    entry.mountPoint = unescape(parts[4]);
    entry.fsType = unescape(parts[separator + 1]);
    entry.source = unescape(parts[separator + 2]);
    if (!entry.mountPoint.starts_with('/')) {
        return std::nullopt;
    }
    return entry;
}

bool isAtOrBelow(std::string_view path, std::string_view mountPoint)
{
    // The slash check keeps "/media/Card2" out of "/media/Card". The root needs its own case
    // because it already ends in the slash that the check looks for after the mount point.
    return mountPoint == "/" || path == mountPoint
        || (path.starts_with(mountPoint) && path.size() > mountPoint.size() && path[mountPoint.size()] == '/');
}

// "[user[:password]@]host:/path" (or "[v6 address]:/path") as "<scheme>://host/path".
// The user part never survives, whatever it holds: a host holds neither "@" nor "/",
// so the last "@" before the first "/" ends it.
std::optional<std::string> hostPathURL(std::string_view scheme, std::string_view source)
{
    // With no "/" the whole source is searched. "me@corp@host:/srv" becomes "host:/srv", while an
    // "@" inside the path is left alone.
    if (const size_t at = source.substr(0, source.find('/')).rfind('@'); at != std::string_view::npos) {
        source.remove_prefix(at + 1);
    }
    size_t colon = source.starts_with('[') ? source.find("]:") : source.find(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    if (source.starts_with('[')) {
        ++colon;
    }
    std::string_view path = source.substr(colon + 1);
    std::string url = std::string(scheme) + "://" + std::string(source.substr(0, colon));
    if (!path.starts_with('/')) {
        url += '/';
    }
    return url += path;
}

std::optional<std::string> shareURL(const MountEntry& entry)
{
    const std::string_view type = entry.fsType;
    const std::string_view source = entry.source;
    // A source that is already a URL is passed on whatever its type, user part included;
    // remountURL() strips that.
    if (source.find("://") != std::string_view::npos) {
        return std::string(source);
    }
    if ((type == "cifs" || type == "smb3" || type == "smbfs") && source.starts_with("//")) {
        return "smb:" + entry.source;
    }
    if (type == "nfs" || type == "nfs4") {
        return hostPathURL("nfs", source);
    }
    if (type == "fuse.sshfs") {
        return hostPathURL("sftp", source);
    }
    return std::nullopt;
}

} // namespace

namespace MountTable {

std::vector<MountEntry> parse(std::string_view mountInfo)
{
    std::vector<MountEntry> table;
    while (!mountInfo.empty()) {
        // Without a final line feed `end` is npos, and substr then takes the rest, so the last
        // line still counts.
        const size_t end = mountInfo.find('\n');
        if (auto entry = parseLine(mountInfo.substr(0, end))) {
            table.push_back(std::move(*entry));
        }
        if (end == std::string_view::npos) {
            break;
        }
        mountInfo.remove_prefix(end + 1);
    }
    return table;
}

std::vector<MountEntry> read(const std::string& mountInfoPath)
{
    std::string text;
    // An unreadable file gives the same empty table as an empty one; callers cannot tell them
    // apart.
    if (!Files::readAll(mountInfoPath, text)) {
        return {};
    }
    return parse(text);
}

const MountEntry* containing(const std::vector<MountEntry>& table, std::string_view path)
{
    const MountEntry* found = nullptr;
    for (const auto& entry : table) {
        // The longest mount point wins, since it is the deepest. On equal length the later entry
        // replaces the earlier one, because a later mount at the same point covers it.
        if (isAtOrBelow(path, entry.mountPoint)
            && (!found || entry.mountPoint.size() >= found->mountPoint.size())) {
            found = &entry;
        }
    }
    return found;
}

const MountEntry* at(const std::vector<MountEntry>& table, std::string_view mountPoint)
{
    const MountEntry* found = containing(table, mountPoint);
    // A mount exactly at this point is the longest match there can be, so any other result means
    // that nothing is mounted here.
    return found && found->mountPoint == mountPoint ? found : nullptr;
}

bool isNetworkFileSystem(std::string_view fsType)
{
    // Names must match in full, so plain "fuse" is not a network type. The array size goes with
    // the list: a name added without raising it does not compile, and a size too large leaves
    // empty names that would match an empty type.
    static constexpr std::array<std::string_view, 22> types = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "coda", "9p", "ceph", "glusterfs",
        "lustre", "davfs", "afpfs", "fuse.sshfs", "fuse.davfs", "fuse.curlftpfs", "fuse.rclone",
        "fuse.s3fs", "fuse.glusterfs", "fuse.afpfs", "fuse.cephfs",
    };
    for (const auto type : types) {
        if (fsType == type) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> remountURL(const MountEntry& entry, const std::string& sysBlockPath)
{
    if (auto url = shareURL(entry)) {
        return URLText::withoutUserInfo(*url);
    }
    // For a local loop mount the result is the path of the image file, not a URL. Other local
    // devices give nothing.
    return BlockDevices::loopBackingFile(sysBlockPath, entry.source);
}

std::optional<VolumeCapacity> capacity(const std::string& path)
{
    struct statvfs status;
    if (statvfs(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // Block counts are in units of f_frsize, and the factors are widened first so the product is
    // computed in 64 bits. f_bavail leaves out blocks reserved for privileged users, so the
    // available figure can be below the free space.
    return VolumeCapacity{
        .total = static_cast<int64_t>(status.f_blocks) * static_cast<int64_t>(status.f_frsize),
        .available = static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize),
    };
}

} // namespace MountTable
