#include "OrvoMediaMCP/MCPSafety.h"

#include "CatalogCore/TransferActivity.h"
#include "OrvoMediaMCP/MCPError.h"
#include "Platform/Files/Paths.h"
#include "Platform/Mounts/SystemPaths.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace MCPSafety {
namespace {

bool existsFollowingLinks(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

std::string absoluteStandardized(const std::string& path)
{
    std::string standardized = Paths::standardize(path);
    if (standardized.empty() || standardized.front() != '/') {
        char cwd[PATH_MAX];
        standardized = Paths::standardize(Paths::join(getcwd(cwd, sizeof cwd) ? cwd : "/", standardized));
    }
    return standardized;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// The running transfer's beacon with its paths resolved the way the tools resolve theirs.
std::optional<TransferBeacon> resolvedSnapshot()
{
    auto beacon = TransferActivity::snapshot();
    if (beacon) {
        for (auto* list : {&beacon->mounts, &beacon->paths}) {
            for (auto& entry : *list) {
                if (!entry.empty()) {
                    entry = Paths::resolveLinks(absoluteStandardized(entry));
                }
            }
        }
    }
    return beacon;
}

} // namespace

std::vector<std::string> extraRoots()
{
    std::vector<std::string> roots;
    const char* extra = std::getenv("ORVO_MCP_EXTRA_ROOTS");
    for (std::string_view rest = extra ? extra : ""; !rest.empty();) {
        const size_t colon = rest.find(':');
        const std::string piece(rest.substr(0, colon));
        if (!piece.empty() && existsFollowingLinks(piece)) {
            roots.push_back(piece);
        }
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return roots;
}

std::vector<std::string> allowedRoots()
{
    std::vector<std::string> roots;
    if (const std::string volumes = Paths::volumesRoot(); existsFollowingLinks(volumes)) {
        roots.push_back(volumes);
    }
    const auto extra = extraRoots();
    roots.insert(roots.end(), extra.begin(), extra.end());
    return roots;
}

bool isOnDrive(const std::vector<MountEntry>& table, const FileTree::Folder& folder, const std::string& name,
               const std::string& top)
{
    // A mount point's entry is on the mount there; a link is judged as the link.
    struct statx status;
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name.empty() ? AT_EMPTY_PATH : 0);
    if (statx(folder.descriptor(), name.c_str(), flags, STATX_MNT_ID, &status) != 0
        || (status.stx_mask & STATX_MNT_ID) == 0 || !MountTable::at(table, top)) {
        return false;
    }
    return std::any_of(table.begin(), table.end(), [&](const MountEntry& mount) {
        return static_cast<uint64_t>(mount.id) == status.stx_mnt_id && Paths::isAtOrBelow(mount.mountPoint, top);
    });
}

Sandbox::Sandbox() : roots_(allowedRoots()), volumesRoot_(Paths::resolveLinks(Paths::volumesRoot()))
{
    if (!existsFollowingLinks(volumesRoot_)) {
        volumesRoot_.clear();
    }
}

RootSet::Item Sandbox::locate(const std::string& given, RootSet::LastLink last) const
{
    // The system calls would stop at a NUL and act on a shorter path than the one checked.
    if (given.find('\0') != std::string::npos) {
        throw MCPError::badArgs("Paths may not contain NUL characters.");
    }
    const std::string path = given.size() < PATH_MAX ? absoluteStandardized(given) : given;
    if (path.size() >= PATH_MAX) {
        throw MCPError::badArgs("Path too long: " + std::to_string(path.size()) + " bytes, the system allows at most "
                                + std::to_string(PATH_MAX - 1) + ".");
    }
    std::error_code error;
    // A link is acted on as the link, yet one that leads out of the roots is refused
    // all the same: what it names must lie inside too.
    auto item = roots_.locate(path, RootSet::LastLink::follow, error);
    if (item && last == RootSet::LastLink::keep) {
        item = roots_.locate(path, last, error);
    }
    if (item) {
        return std::move(*item);
    }
    if (error == std::errc::resource_unavailable_try_again) {
        throw MCPError::failed("The folders on the way to " + path + " kept changing; nothing was done.");
    }
    if (error != std::errc::cross_device_link && error != std::errc::too_many_symbolic_link_levels) {
        throw MCPError::failed("Cannot look up " + path + ": " + error.message());
    }
    throw MCPError::refused(given + " is outside the allowed roots (" + joined(allowedRoots())
                            + " — none). This server only operates on media volumes.");
}

void Sandbox::requireDrive(const RootSet::Item& item) const
{
    struct stat status;
    const bool entry = item.hasParent() && item.folder.statusOf(item.name(), status);
    requireDrive(item.path(), item.folder, entry ? item.name() : std::string());
}

void Sandbox::requireDrive(const std::string& path, const FileTree::Folder& folder) const
{
    requireDrive(path, folder, {});
}

void Sandbox::requireDrive(const std::string& path, const FileTree::Folder& folder, const std::string& name) const
{
    if (volumesRoot_.empty() || path == volumesRoot_ || !Paths::isAtOrBelow(path, volumesRoot_)) {
        return;
    }
    // A path belongs to the nearest root that holds it: an extra root inside the volumes
    // root was named on purpose and is open as a whole.
    for (const auto& root : roots_.resolvedPaths()) {
        if (root.size() > volumesRoot_.size() && Paths::isAtOrBelow(path, root)) {
            return;
        }
    }
    const size_t start = volumesRoot_ == "/" ? 1 : volumesRoot_.size() + 1;
    const std::string top = path.substr(0, path.find('/', start));
    if (!isOnDrive(mounts(), folder, name, top)) {
        throw MCPError::refused("Refused: no drive is mounted at " + top
                                + " — a change there would land on this computer's own disk, not on a drive.");
    }
}

std::optional<std::string> Sandbox::mountPointBelow(const std::string& path) const
{
    for (const auto& mount : mounts()) {
        if (mount.mountPoint != path && Paths::isAtOrBelow(mount.mountPoint, path)) {
            return mount.mountPoint;
        }
    }
    return std::nullopt;
}

const std::vector<MountEntry>& Sandbox::mounts() const
{
    if (!mounts_) {
        mounts_ = MountTable::read(SystemPaths::current().mountInfo);
    }
    return *mounts_;
}

std::string resolveAllowed(const std::string& path)
{
    return Sandbox().locate(path, RootSet::LastLink::follow).path();
}

void guardMutation(const std::vector<std::string>& paths, bool dryRun)
{
    if (dryRun) {
        return;
    }
    const auto beacon = resolvedSnapshot();
    if (!beacon) {
        return;
    }
    std::vector<std::string> involved;
    for (const auto& path : paths) {
        if (TransferActivity::involves(path, *beacon)) {
            involved.push_back(path);
        }
    }
    if (involved.empty()) {
        return;
    }
    const size_t listed = std::min<size_t>(involved.size(), 3);
    std::string message = "Orvo is running a backup involving "
        + joined(std::vector<std::string>(involved.begin(), involved.begin() + static_cast<ptrdiff_t>(listed)));
    if (involved.size() > 3) {
        message += " (+" + std::to_string(involved.size() - 3) + " more)";
    }
    throw MCPError::refused(message + ". File moves would fight it for drive bandwidth — retry when the transfer finishes.");
}

TransferReport transferReport(const std::vector<std::string>& paths)
{
    const auto beacon = resolvedSnapshot();
    if (!beacon) {
        return {};
    }
    const bool involved = std::any_of(paths.begin(), paths.end(),
                                      [&](const std::string& path) { return TransferActivity::involves(path, *beacon); });
    return {true, involved};
}

} // namespace MCPSafety
