/*
 * Looks up a block device's UUID from a folder of links or from the device's own content, and
 * finds the image file behind a loop device. The three functions are independent and keep no
 * state; the folders are passed in, so they can be pointed at a fixture. A failure and a plain
 * absence both come back as nothing.
 */
#include "Platform/Mounts/BlockDevices.h"

#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"

#include <blkid/blkid.h>

#include <cctype>
#include <climits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path a link leads to, resolved when it exists, else worked out from its text
// (a fixture's links may point at devices this machine does not have).
std::string linkTarget(const std::string& link)
{
    // stat() follows the link, so it fails for a dangling one, and the text is used instead.
    struct stat status;
    if (stat(link.c_str(), &status) == 0) {
        return Paths::resolveLinks(link);
    }
    char text[PATH_MAX];
    // readlink() does not end the text with a null, so the length it returns has to bound the
    // string.
    const ssize_t length = readlink(link.c_str(), text, sizeof text - 1);
    if (length <= 0) {
        return Paths::standardize(link);
    }
    const std::string target(text, static_cast<size_t>(length));
    // A relative target counts from the folder holding the link: "../../sdb1" in
    // "/dev/disk/by-uuid" gives "/dev/sdb1".
    return Paths::standardize(target.front() == '/' ? target : Paths::join(Paths::parent(link), target));
}

} // namespace

namespace BlockDevices {

std::optional<std::string> uuidFromLinks(const std::string& byUUIDFolder, const std::string& device, dev_t number)
{
    const auto entries = listVisibleEntries(byUUIDFolder);
    if (!entries) {
        return std::nullopt;
    }
    // The device may itself be a link, so it is resolved before it is compared with the resolved
    // targets.
    const std::string devicePath = Paths::resolveLinks(device);
    for (const auto& entry : *entries) {
        if (entry.kind != ItemKind::symbolicLink) {
            continue;
        }
        const std::string link = Paths::join(byUUIDFolder, entry.name);
        struct stat status;
        // The device number is a second chance for a device path that does not name the node
        // itself. S_ISBLK matters because st_rdev identifies a block device only for a block node.
        if (linkTarget(link) == devicePath
            || (stat(link.c_str(), &status) == 0 && S_ISBLK(status.st_mode) && status.st_rdev == number)) {
            return entry.name;
        }
    }
    return std::nullopt;
}

std::optional<std::string> probeUUID(const std::string& device)
{
    const std::unique_ptr<blkid_struct_probe, decltype(&blkid_free_probe)> probe(
        blkid_new_probe_from_filename(device.c_str()), blkid_free_probe);
    if (!probe) {
        return std::nullopt;
    }
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID);
    const char* value = nullptr;
    // The safe probe also returns non-zero when it finds conflicting signatures, so an ambiguous
    // device yields no UUID rather than a guess.
    if (blkid_do_safeprobe(probe.get()) != 0
        || blkid_probe_lookup_value(probe.get(), "UUID", &value, nullptr) != 0 || !value || !*value) {
        return std::nullopt;
    }
    // The value belongs to the probe, which is freed on return, so it is copied out here.
    return std::string(value);
}

std::optional<std::string> loopBackingFile(const std::string& sysBlockFolder, const std::string& device)
{
    // "loop3" from "/dev/loop3" and from its partition "/dev/loop3p1".
    std::string name = Paths::lastComponent(device);
    if (!device.starts_with("/dev/") || !name.starts_with("loop")) {
        return std::nullopt;
    }
    // Counting starts after the four letters of "loop". For "loop3p1" it stops at 5, which cuts
    // the name to "loop3"; "loop-control" has no digit there and gives nothing.
    size_t digits = 4;
    while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) {
        ++digits;
    }
    if (digits == 4) {
        return std::nullopt;
    }
    name.resize(digits);
    std::string backing;
    if (!Files::readAll(Paths::join(sysBlockFolder, name + "/loop/backing_file"), backing)) {
        return std::nullopt;
    }
    // The line feed has to go first, or the suffix test below would not match.
    while (!backing.empty() && backing.back() == '\n') {
        backing.pop_back();
    }
    // The kernel marks an image file removed while attached; the path is still its name.
    if (constexpr std::string_view deleted = " (deleted)"; backing.ends_with(deleted)) {
        backing.resize(backing.size() - deleted.size());
    }
    if (backing.empty()) {
        return std::nullopt;
    }
    return backing;
}

} // namespace BlockDevices
