/*
 * Loads and saves the agent's settings as JSON, normalizing the scan mode in both directions so
 * that the older modes neither reach callers of load() nor get written again.
 */
#include "CatalogCore/DriveHelperConfig.h"

#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/JsonRead.h"
#include "Support/StavraSupportPaths.h"

DriveHelperConfig DriveHelperConfig::defaults() { return {}; }

std::string DriveHelperConfig::url() { return Paths::join(StavraSupportPaths::primaryRoot(), "orvo-helper.json"); }

DriveHelperConfig DriveHelperConfig::load()
{
    const auto object = JsonFile::readObject(url());
    if (!object) return defaults();
    // One bad value discards the good ones too: "off" beside a pauseDuringTransfers of the wrong
    // type loads as destination with pausing on.
    return fromJson(*object).value_or(defaults());
}

void DriveHelperConfig::save(const DriveHelperConfig& config)
{
    JsonFile::write(url(), config.toJson(), JsonWriter::Style::pretty);
}

nlohmann::json DriveHelperConfig::toJson() const
{
    // A config holding camera is written as "destination", so it does not compare equal after a
    // round trip.
    return {{"autoScan", rawValue(normalized(autoScan))}, {"pauseDuringTransfers", pauseDuringTransfers}};
}

std::optional<DriveHelperConfig> DriveHelperConfig::fromJson(const nlohmann::json& object)
{
    try {
        DriveHelperConfig config;
        // Without the key, autoScan keeps the destination default.
        if (const auto raw = JsonRead::string(object, "autoScan")) {
            const auto mode = driveHelperAutoScan(*raw);
            if (!mode) return std::nullopt;
            config.autoScan = normalized(*mode);
        }
        config.pauseDuringTransfers = JsonRead::boolean(object, "pauseDuringTransfers").value_or(true);
        return config;
    } catch (const JsonRead::TypeMismatch&) {
        return std::nullopt;
    }
}
