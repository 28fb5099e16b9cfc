#include "CatalogCore/TransferActivity.h"

#include "CatalogCore/DriveHelperStatus.h"
#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Process/Clock.h"
#include "Support/StavraSupportPaths.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <set>
#include <unistd.h>

namespace TransferActivity {

namespace {

// Serializes this process's writers: a heartbeat that read the active beacon must not
// write it back over a markFinished that came in between.
std::mutex writerMutex;

std::optional<TransferBeacon> readBeacon()
{
    const auto object = JsonFile::readObject(url());
    if (!object) return std::nullopt;
    return TransferBeacon::fromJson(*object);
}

void write(const TransferBeacon& beacon)
{
    JsonFile::write(url(), beacon.toJson(), JsonWriter::Style::compact);
}

bool writerIsGone(int32_t pid)
{
    // EPERM: the process exists but belongs to another user.
    return pid > 0 && kill(pid, 0) != 0 && errno != EPERM;
}

bool isFresh(const TransferBeacon& beacon)
{
    if (beacon.pid && writerIsGone(*beacon.pid)) return false;
    const auto& stamp = beacon.updatedAt ? beacon.updatedAt : beacon.startedAt;
    if (!stamp) return false;
    const auto time = Iso8601::parse(*stamp);
    return time && Clock::now() - *time < heartbeatTimeout;
}

// The folder with one trailing "/" (a standardized path ends in one only when it is "/").
std::string folderPrefix(const std::string& folder) { return folder.ends_with('/') ? folder : folder + "/"; }


} // namespace

std::string url() { return Paths::join(StavraSupportPaths::primaryRoot(), "orvo-transfer-state.json"); }

void markStarted(const std::vector<std::string>& sourcePaths, const std::vector<std::string>& destinationPaths)
{
    std::set<std::string> paths;
    std::set<std::string> mounts;
    for (const auto* list : {&sourcePaths, &destinationPaths}) {
        for (const auto& path : *list) {
            if (path.empty()) continue;
            paths.insert(path);
            if (auto volume = mount(path)) mounts.insert(std::move(*volume));
        }
    }
    TransferBeacon beacon;
    beacon.active = true;
    beacon.startedAt = DriveHelperStatus::timestamp();
    beacon.updatedAt = DriveHelperStatus::timestamp();
    beacon.pid = getpid();
    // std::set orders UTF-8 bytes, which is code point order.
    beacon.paths.assign(paths.begin(), paths.end());
    beacon.mounts.assign(mounts.begin(), mounts.end());
    std::lock_guard lock(writerMutex);
    write(beacon);
}

void heartbeat()
{
    std::lock_guard lock(writerMutex);
    auto beacon = readBeacon();
    if (!beacon || !beacon->active) return;
    beacon->updatedAt = DriveHelperStatus::timestamp();
    beacon->pid = getpid();
    write(*beacon);
}

void markFinished()
{
    TransferBeacon beacon;
    beacon.updatedAt = DriveHelperStatus::timestamp();
    beacon.pid = getpid();
    std::lock_guard lock(writerMutex);
    write(beacon);
}

std::optional<std::string> mount(const std::string& path)
{
    const std::string root = Paths::standardize(Paths::volumesRoot());
    const std::string standardized = Paths::standardize(path);
    if (standardized == root || !Paths::isAtOrBelow(standardized, root)) return std::nullopt;
    // Up to the end of the first component below the root.
    return standardized.substr(0, standardized.find('/', folderPrefix(root).size()));
}

std::optional<TransferBeacon> snapshot()
{
    auto beacon = readBeacon();
    if (!beacon || !beacon->active || !isFresh(*beacon)) return std::nullopt;
    return beacon;
}

bool isBusy() { return snapshot().has_value(); }

bool involves(const std::string& path)
{
    const auto beacon = snapshot();
    return beacon && involves(path, *beacon);
}

bool involves(const std::string& path, const TransferBeacon& beacon)
{
    const std::string standardized = Paths::standardize(path);
    for (const auto* list : {&beacon.mounts, &beacon.paths}) {
        for (const auto& entry : *list) {
            if (entry.empty()) continue;
            const std::string other = Paths::standardize(entry);
            if (Paths::isAtOrBelow(standardized, other) || Paths::isAtOrBelow(other, standardized))
                return true;
        }
    }
    return false;
}

} // namespace TransferActivity
