/*
 * Derives an identity for the storage behind a path. The path is matched against the current mount
 * table, and the mount's source then yields a UUID, if it can have one. stableId falls back to the
 * path itself when no UUID is found, so it always returns an id.
 */
#include "CatalogCore/DiskIdentity.h"

#include "Platform/Files/Paths.h"
#include "Platform/Formats/Text.h"
#include "Platform/Mounts/BlockDevices.h"
#include "Platform/Mounts/MountTable.h"
#include "Platform/Mounts/SystemPaths.h"

#include <sys/sysmacros.h>

namespace DiskIdentity {

namespace {

std::optional<std::string> uuidOf(const MountEntry* mount, const SystemPaths& paths)
{
    // Only a device or an image file has a UUID; "//server/share" and "tmpfs" do not.
    if (!mount || !mount->source.starts_with('/') || mount->source.starts_with("//")
        || MountTable::isNetworkFileSystem(mount->fsType)) {
        return std::nullopt;
    }
    // The links are looked up first; the source itself is probed only when they give no answer.
    if (auto uuid = BlockDevices::uuidFromLinks(paths.diskByUUID, mount->source, makedev(mount->major, mount->minor))) {
        return uuid;
    }
    return BlockDevices::probeUUID(mount->source);
}

} // namespace

std::optional<std::string> mountUUID(const MountEntry& mount, const SystemPaths& paths)
{
    return uuidOf(&mount, paths);
}

std::optional<std::string> volumeUUID(const std::string& path)
{
    const SystemPaths paths = SystemPaths::current();
    const auto table = MountTable::read(paths.mountInfo);
    return uuidOf(MountTable::containing(table, Paths::resolveLinks(path)), paths);
}

std::optional<std::string> mountPointUUID(const std::string& path)
{
    const SystemPaths paths = SystemPaths::current();
    const auto table = MountTable::read(paths.mountInfo);
    // Unlike volumeUUID, this neither resolves links nor asks for the containing mount.
    return uuidOf(MountTable::at(table, Paths::standardize(path)), paths);
}

std::string stableId(const std::string& path)
{
    if (const auto uuid = volumeUUID(path)) {
        // Lowercased so that "ABCD-1234" and "abcd-1234" give one id.
        return Text::lowercased(*uuid);
    }
    return pathId(path);
}

std::string pathId(const std::string& path)
{
    // The prefix keeps path ids apart from UUIDs: "/media/s" becomes "path:/media/s".
    return "path:" + Paths::standardize(path);
}

} // namespace DiskIdentity
