/*
 * Converts the agent's phase to and from its status text, with rawValue() as the single source of
 * the spellings.
 */
#include "CatalogCore/DriveHelperPhase.h"

std::string_view rawValue(DriveHelperPhase phase)
{
    switch (phase) {
    case DriveHelperPhase::idle: return "idle";
    case DriveHelperPhase::watching: return "watching";
    case DriveHelperPhase::scanning: return "scanning";
    case DriveHelperPhase::deferred: return "deferred";
    }
    return "idle";
}

std::optional<DriveHelperPhase> driveHelperPhase(std::string_view raw)
{
    // A phase missing here would make every snapshot that names it fail to decode.
    for (auto phase : {DriveHelperPhase::idle, DriveHelperPhase::watching, DriveHelperPhase::scanning,
                       DriveHelperPhase::deferred})
        if (rawValue(phase) == raw) return phase;
    return std::nullopt;
}
