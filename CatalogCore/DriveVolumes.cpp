#include "CatalogCore/DriveVolumes.h"

#include "CatalogCore/DiskIdentity.h"
#include "CatalogCore/DriveRecognition.h"
#include "Platform/Files/DirectoryWalker.h"
#include "Platform/Files/Files.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/IcuRegex.h"
#include "Platform/Formats/Text.h"
#include "Platform/Formats/URLText.h"
#include "Platform/Mounts/MountTable.h"
#include "Platform/Mounts/SystemPaths.h"
#include "Platform/Process/Log.h"
#include "Platform/Process/MainThread.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <sys/stat.h>

namespace DriveVolumes {

namespace {

// The startup volume's name in both listings, so the two agree and the drive rules
// recognise it.
constexpr std::string_view startupVolumeName = "Macintosh HD";

bool isDeveloperRuntimeName(const std::string& lowered)
{
    static const auto deviceRuntime = IcuRegex::compile("^(ios|ipados|watchos|tvos|visionos|xros)\\s+\\d");
    const auto contains = [&](std::string_view part) { return lowered.find(part) != std::string::npos; };
    return contains("simulator") || contains("cryptex") || (contains("xcode") && contains("runtime"))
        || deviceRuntime->search(lowered);
}

bool isNetworkURL(std::string_view url)
{
    static constexpr std::array<std::string_view, 8> schemes = {"smb", "cifs", "afp", "nfs", "ftp", "webdav", "https", "http"};
    const auto scheme = URLText::scheme(url);
    return scheme && std::find(schemes.begin(), schemes.end(), Text::lowercased(*scheme)) != schemes.end();
}

bool shouldHide(const std::string& path, std::string_view name)
{
    if (path != "/" && !DriveRecognition::isUnderVolumesRoot(path)) {
        return true;
    }
    const std::string trimmed = Text::trim(name);
    const std::string lowered = Text::lowercased(trimmed);
    static const std::set<std::string, std::less<>> supportVolumes = {
        "preboot", "recovery", "vm", "update", "xart", "hardware", "iscpreboot", "efi"};
    return lowered.starts_with("com.apple.") || isDeveloperRuntimeName(lowered)
        || DriveRecognition::isInstallerCatalogName(trimmed) || DriveRecognition::isVolumeUUIDName(trimmed)
        || DriveRecognition::isVolumeUUIDName(Paths::lastComponent(path)) || supportVolumes.contains(lowered);
}

// A mount's name: the folder it is mounted on, as the desktop shows it.
std::string volumeName(const std::string& path)
{
    return path == "/" ? std::string(startupVolumeName) : Paths::lastComponent(path);
}

// The record of the volume mounted at the path, or nothing when it is one to leave out.
std::optional<DriveVolume> makeVolume(const std::string& path, const MountEntry& mount, bool probe,
                                      const SystemPaths& paths)
{
    const std::string name = volumeName(path);
    if (shouldHide(path, name)) {
        return std::nullopt;
    }
    const auto remount = MountTable::remountURL(mount, paths.sysBlock);
    if (remount && DriveRecognition::isDiskImageRemount(*remount)) {
        return std::nullopt;
    }
    DriveVolume volume{.url = path, .name = name};
    if (probe) {
        if (const auto capacity = MountTable::capacity(path)) {
            volume.capacity = capacity->total;
            volume.available = capacity->available;
        }
    }
    volume.isNetwork = (remount && isNetworkURL(*remount)) || MountTable::isNetworkFileSystem(mount.fsType);
    volume.remountURL = remount;
    volume.mount = MountTable::identity(mount);
    volume.uuid = DiskIdentity::mountUUID(mount, paths);
    return volume;
}

// The folders in the volumes root; links are kept, to be resolved by the caller.
std::vector<std::string> volumesRootFolders(const std::string& root)
{
    std::vector<std::string> names;
    for (const auto& entry : listVisibleEntries(root).value_or(std::vector<DirectoryEntry>{})) {
        if (entry.kind == ItemKind::directory || entry.kind == ItemKind::symbolicLink) {
            names.push_back(entry.name);
        }
    }
    return names;
}

// One file system mounted at several points (bind mounts) is one drive: only the first
// of its points in the volumes root counts, a mount of the whole file system before one
// of a folder of it.
class DrivePoints {
public:
    explicit DrivePoints(const std::vector<MountEntry>& table)
    {
        for (const auto& entry : table) {
            visible_[entry.mountPoint] = &entry; // a later mount at a point covers the earlier
        }
        const auto rank = [](const MountEntry* entry) { return entry->root != "/"; };
        for (const auto& [point, entry] : visible_) {
            if (!DriveRecognition::isUnderVolumesRoot(point)) {
                continue;
            }
            const MountEntry*& chosen = chosen_[{entry->major, entry->minor}];
            if (!chosen || rank(entry) < rank(chosen) || (rank(entry) == rank(chosen) && entry < chosen)) {
                chosen = entry;
            }
        }
    }

    // The mount at the path when the path is a mount point that stands for its file
    // system; null otherwise.
    const MountEntry* at(const std::string& path) const
    {
        const auto found = visible_.find(path);
        if (found == visible_.end()) {
            return nullptr;
        }
        const MountEntry* mount = found->second;
        if (!DriveRecognition::isUnderVolumesRoot(path)) {
            return mount;
        }
        return chosen_.at({mount->major, mount->minor}) == mount ? mount : nullptr;
    }

private:
    std::map<std::string, const MountEntry*, std::less<>> visible_;
    std::map<std::pair<unsigned, unsigned>, const MountEntry*> chosen_;
};

// "/" and the mount points in the volumes root, without reading anything on the volumes
// themselves: the mount table and the root's own listing are all it takes.
std::vector<DriveVolume> mountedNamesOnly()
{
    std::vector<DriveVolume> volumes{{.url = "/", .name = std::string(startupVolumeName)}};
    const std::string root = DriveRecognition::volumesRootPath();
    const SystemPaths paths = SystemPaths::current();
    const auto table = MountTable::read(paths.mountInfo);
    const DrivePoints points(table);
    for (const auto& entry : listVisibleEntries(root).value_or(std::vector<DirectoryEntry>{})) {
        if (entry.kind != ItemKind::directory) {
            continue;
        }
        // A folder made for a mount, or left behind by one, is no volume.
        const std::string url = Paths::join(root, entry.name);
        if (const MountEntry* mount = shouldHide(url, entry.name) ? nullptr : points.at(url)) {
            volumes.push_back({.url = url, .name = entry.name, .isNetwork = true,
                .mount = MountTable::identity(*mount), .uuid = DiskIdentity::mountUUID(*mount, paths)});
        }
    }
    return volumes;
}

} // namespace

std::vector<DriveVolume> mounted(bool probe)
{
    if (isMainThread()) {
        // Repeats on every refresh, so it is kept at debug priority.
        Log::debugLine("[DriveVolumes] mounted() on the main thread — names only");
        return mountedNamesOnly();
    }
    const SystemPaths paths = SystemPaths::current();
    std::vector<DriveVolume> volumes;
    std::set<std::string> seen;

    // The mount table: one volume per mount point, with the values of the mount on top.
    // Every mount point counts as seen, also one left out (a disk image, a second point
    // of one file system): the folder listing below must not bring it back.
    const auto table = MountTable::read(paths.mountInfo);
    const DrivePoints points(table);
    for (const auto& entry : table) {
        const std::string path = Paths::standardize(entry.mountPoint);
        const bool hidden = path != "/" && Paths::lastComponent(path).starts_with('.');
        if (seen.insert(path).second && !hidden) {
            if (const MountEntry* mount = points.at(path)) {
                if (auto volume = makeVolume(path, *mount, probe, paths)) {
                    volumes.push_back(std::move(*volume));
                }
            }
        }
    }

    // With probe, folders in the volumes root that the table did not name are woken:
    // that may mount them. A folder that is still no mount point is no volume.
    const std::string root = DriveRecognition::volumesRootPath();
    for (const auto& name : probe ? volumesRootFolders(root) : std::vector<std::string>{}) {
        const std::string path = Paths::resolveLinks(Paths::join(root, name));
        if (!Files::isDirectory(path) || shouldHide(path, name) || seen.contains(path)) {
            continue;
        }
        wake(path);
        const auto woken = MountTable::read(paths.mountInfo);
        if (const MountEntry* mount = DrivePoints(woken).at(path)) {
            if (auto volume = makeVolume(path, *mount, probe, paths); volume && seen.insert(volume->path()).second) {
                volumes.push_back(std::move(*volume));
            }
        }
    }

    std::stable_sort(volumes.begin(), volumes.end(), [](const DriveVolume& a, const DriveVolume& b) {
        return Text::compareCaseInsensitive(a.name, b.name) < 0;
    });
    return volumes;
}

void wake(const std::string& url)
{
    struct stat status;
    [[maybe_unused]] const int ignored = stat(url.c_str(), &status);
    [[maybe_unused]] const auto entries = listVisibleEntries(url);
}

} // namespace DriveVolumes
