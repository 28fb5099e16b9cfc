/*
 * Converts the agent's status to and from JSON. Writing emits five keys every time and the rest
 * when set; reading fills a default snapshot key by key and gives up on the first value it cannot
 * use.
 */
#include "CatalogCore/DriveHelperSnapshot.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"

const DriveHelperSnapshot& DriveHelperSnapshot::empty()
{
    // Built once on the first call, so the returned reference stays valid and callers share one
    // object.
    static const DriveHelperSnapshot snapshot;
    return snapshot;
}

nlohmann::json DriveHelperSnapshot::toJson() const
{
    // These keys are written even when zero, false or empty.
    nlohmann::json object = {
        {"updatedAt", updatedAt},
        {"phase", rawValue(phase)},
        {"filesScanned", filesScanned},
        {"queuedDrives", queuedDrives},
        {"paused", paused},
    };
    JsonWriter::setIfPresent(object, "volumeName", volumeName);
    JsonWriter::setIfPresent(object, "driveId", driveId);
    JsonWriter::setIfPresent(object, "lastMessage", lastMessage);
    JsonWriter::setIfPresent(object, "currentPath", currentPath);
    JsonWriter::setIfPresent(object, "deferredReason", deferredReason);
    JsonWriter::setIfPresent(object, "filesPerSecond", filesPerSecond);
    JsonWriter::setIfPresent(object, "scanStartedAt", scanStartedAt);
    return object;
}

std::optional<DriveHelperSnapshot> DriveHelperSnapshot::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    try {
        // Starting from the defaults, an empty JSON object decodes to a snapshot equal to empty().
        DriveHelperSnapshot snapshot;
        snapshot.updatedAt = string(object, "updatedAt").value_or("");
        if (const auto raw = string(object, "phase")) {
            const auto phase = driveHelperPhase(*raw);
            // An unknown phase rejects the whole snapshot instead of passing for idle.
            if (!phase) return std::nullopt;
            snapshot.phase = *phase;
        }
        snapshot.volumeName = string(object, "volumeName");
        snapshot.driveId = string(object, "driveId");
        snapshot.filesScanned = integer(object, "filesScanned").value_or(0);
        snapshot.lastMessage = string(object, "lastMessage");
        snapshot.currentPath = string(object, "currentPath");
        snapshot.queuedDrives = stringArray(object, "queuedDrives").value_or(std::vector<std::string>{});
        snapshot.deferredReason = string(object, "deferredReason");
        // No fallback here: an absent rate stays absent and is not turned into 0.
        snapshot.filesPerSecond = number(object, "filesPerSecond");
        snapshot.scanStartedAt = string(object, "scanStartedAt");
        snapshot.paused = boolean(object, "paused").value_or(false);
        return snapshot;
    } catch (const TypeMismatch&) {
        return std::nullopt;
    }
}
