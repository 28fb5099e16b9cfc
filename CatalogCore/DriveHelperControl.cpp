/*
 * Converts the control requests to and from JSON; decoding yields a complete object or nothing,
 * never a partly filled one.
 */
#include "CatalogCore/DriveHelperControl.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"

DriveHelperControl DriveHelperControl::none() { return {}; }

nlohmann::json DriveHelperControl::toJson() const
{
    nlohmann::json object = {{"paused", paused}};
    JsonWriter::setIfPresent(object, "cancelDriveId", cancelDriveId);
    JsonWriter::setIfPresent(object, "updatedAt", updatedAt);
    return object;
}

std::optional<DriveHelperControl> DriveHelperControl::fromJson(const nlohmann::json& object)
{
    try {
        const auto paused = JsonRead::boolean(object, "paused");
        // There is no default for paused: an empty object fails to decode instead of reading as
        // "not paused".
        if (!paused) return std::nullopt;
        return DriveHelperControl{*paused, JsonRead::string(object, "cancelDriveId"),
                                  JsonRead::string(object, "updatedAt")};
    } catch (const JsonRead::TypeMismatch&) {
        // A wrong type in an optional key also rejects the whole request.
        return std::nullopt;
    }
}
