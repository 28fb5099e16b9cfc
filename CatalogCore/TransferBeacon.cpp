#include "CatalogCore/TransferBeacon.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"

#include <limits>

nlohmann::json TransferBeacon::toJson() const
{
    nlohmann::json object = {{"active", active}, {"paths", paths}, {"mounts", mounts}};
    JsonWriter::setIfPresent(object, "startedAt", startedAt);
    JsonWriter::setIfPresent(object, "updatedAt", updatedAt);
    JsonWriter::setIfPresent(object, "pid", pid);
    return object;
}

std::optional<TransferBeacon> TransferBeacon::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    try {
        const auto isActive = boolean(object, "active");
        auto beaconPaths = stringArray(object, "paths");
        auto beaconMounts = stringArray(object, "mounts");
        if (!isActive || !beaconPaths || !beaconMounts) return std::nullopt;
        const auto processId = integer(object, "pid");
        if (processId && (*processId < std::numeric_limits<int32_t>::min()
                          || *processId > std::numeric_limits<int32_t>::max()))
            return std::nullopt;
        TransferBeacon beacon;
        beacon.active = *isActive;
        beacon.startedAt = string(object, "startedAt");
        beacon.updatedAt = string(object, "updatedAt");
        if (processId) beacon.pid = static_cast<int32_t>(*processId);
        beacon.paths = std::move(*beaconPaths);
        beacon.mounts = std::move(*beaconMounts);
        return beacon;
    } catch (const TypeMismatch&) {
        return std::nullopt;
    }
}
