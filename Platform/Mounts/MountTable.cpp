/*
 * Turns mountinfo into plain MountEntry values and answers questions about them. parse() and
 * read() each fill a libmount table, from text or from a file, and hand it to entries(), which
 * copies the fields out, so no libmount object outlives the call. The lookups return pointers into
 * the caller's vector, valid only while that vector lives unchanged. remountURL() tries the share
 * forms first and a loop device's backing file after them. Nothing is kept between calls.
 */
#include "Platform/Mounts/MountTable.h"

#include "Platform/Formats/URLText.h"
#include "Platform/Mounts/BlockDevices.h"

#include <array>
#include <cstdio>
#include <libmount/libmount.h>
#include <memory>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>

namespace {

struct TableDeleter {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
struct IterDeleter {
    void operator()(libmnt_iter* iter) const { mnt_free_iter(iter); }
};
using Table = std::unique_ptr<libmnt_table, TableDeleter>;

// A line libmount cannot read is passed over; the others still count.
int skipBadLine(libmnt_table*, const char*, int)
{
    // A positive result tells libmount the error is recoverable, so parsing goes on with the next
    // line; a negative one would end it.
    return 1;
}

Table newTable()
{
    Table table(mnt_new_table());
    if (table) {
        mnt_table_set_parser_errcb(table.get(), skipBadLine);
    }
    return table;
}

std::string text(const char* value)
{
    // A getter may return null for a field that is not set, and a std::string cannot be built from
    // null, so null becomes empty text.
    return value ? std::string(value) : std::string();
}

// libmount has already undone the kernel's octal escapes ("\040" for a space ...).
std::vector<MountEntry> entries(libmnt_table* table)
{
    std::vector<MountEntry> result;
    if (!table) {
        return result;
    }
    const std::unique_ptr<libmnt_iter, IterDeleter> iter(mnt_new_iter(MNT_ITER_FORWARD));
    libmnt_fs* fs = nullptr;
    while (iter && mnt_table_next_fs(table, iter.get(), &fs) == 0) {
        MountEntry entry;
        entry.mountPoint = text(mnt_fs_get_target(fs));
        // Also drops a null target, which text() made empty: isAtOrBelow() would take an empty
        // mount point for a parent of every absolute path.
        if (!entry.mountPoint.starts_with('/')) {
            continue;
        }
        entry.root = text(mnt_fs_get_root(fs));
        entry.fsType = text(mnt_fs_get_fstype(fs));
        entry.source = text(mnt_fs_get_source(fs));
        entry.id = mnt_fs_get_id(fs);
        const dev_t device = mnt_fs_get_devno(fs);
        entry.major = major(device);
        entry.minor = minor(device);
        result.push_back(std::move(entry));
    }
    return result;
}

bool isAtOrBelow(std::string_view path, std::string_view mountPoint)
{
    // The character after the prefix must be a slash: "/media/me/Cards" begins with
    // "/media/me/Card" but has "s" at index 14, so it is not below it. "/" needs its own case,
    // since in "/home" the character after that prefix is "h".
    return mountPoint == "/" || path == mountPoint
        || (path.starts_with(mountPoint) && path.size() > mountPoint.size() && path[mountPoint.size()] == '/');
}

// "[user[:password]@]host:/path" (or "[v6 address]:/path") as "<scheme>://host/path".
// The user part never survives, whatever it holds: a host holds neither "@" nor "/",
// so the last "@" before the first "/" ends it.
std::optional<std::string> hostPathURL(std::string_view scheme, std::string_view source)
{
    if (const size_t at = source.substr(0, source.find('/')).rfind('@'); at != std::string_view::npos) {
        source.remove_prefix(at + 1);
    }
    // A bracketed host has colons of its own, so the separator is the one after the bracket: in
    // "[v6]:/export" the match is at 3, and the step below moves it to the colon at 4, which keeps
    // "]" in the host.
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
    // A source that is already a URL is returned with any user part still in it, as is the "//"
    // form below; remountURL() removes it.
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
    if (mountInfo.empty()) {
        return {};
    }
    // fmemopen() wants a writable buffer even to read.
    std::string buffer(mountInfo);
    FILE* stream = fmemopen(buffer.data(), buffer.size(), "r");
    if (!stream) {
        return {};
    }
    const Table table = newTable();
    if (table) {
        mnt_table_parse_stream(table.get(), stream, "mountinfo");
    }
    // The stream reads out of buffer, so both must last until parsing is done. It is closed here
    // also when no table could be made; entries() then gets null and returns nothing.
    fclose(stream);
    return entries(table.get());
}

std::vector<MountEntry> read(const std::string& mountInfoPath)
{
    const Table table = newTable();
    if (!table || mnt_table_parse_file(table.get(), mountInfoPath.c_str()) != 0) {
        return {};
    }
    return entries(table.get());
}

const MountEntry* containing(const std::vector<MountEntry>& table, std::string_view path)
{
    const MountEntry* found = nullptr;
    for (const auto& entry : table) {
        // With ">=" the later of two equally long mount points wins, so the table must stay in the
        // kernel's order.
        if (isAtOrBelow(path, entry.mountPoint)
            && (!found || entry.mountPoint.size() >= found->mountPoint.size())) {
            found = &entry;
        }
    }
    return found;
}

const MountEntry* at(const std::vector<MountEntry>& table, std::string_view mountPoint)
{
    // The longest match is enough: no mount point at or above the path is longer than the path
    // itself, so an exact one would have been chosen.
    const MountEntry* found = containing(table, mountPoint);
    return found && found->mountPoint == mountPoint ? found : nullptr;
}

MountIdentity identity(const MountEntry& entry)
{
    return {.id = entry.id, .major = entry.major, .minor = entry.minor};
}

bool isNetworkFileSystem(std::string_view fsType)
{
    // The count must match the list: a larger one leaves empty names at the end, and an entry
    // without a type would then pass for a network mount.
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
    return BlockDevices::loopBackingFile(sysBlockPath, entry.source);
}

std::optional<VolumeCapacity> capacity(const std::string& path)
{
    struct statvfs status;
    if (statvfs(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // Both block counts are in units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. The
    // factors are widened before the multiplication, so the product is computed in 64 bits.
    return VolumeCapacity{
        .total = static_cast<int64_t>(status.f_blocks) * static_cast<int64_t>(status.f_frsize),
        .available = static_cast<int64_t>(status.f_bavail) * static_cast<int64_t>(status.f_frsize),
    };
}

} // namespace MountTable
