/*
 * Converts the helper status between its struct and JSON, and supplies the idle record that
 * ResolveHelperStatus::load falls back to. Stamps pass through as plain text, so a value such as
 * "t" is accepted for updatedAt.
 */
#include "Resolve/HelperFiles/ResolveHelperSnapshot.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"

const ResolveHelperSnapshot& ResolveHelperSnapshot::empty()
{
    // The lambda runs once, on the first call; later calls share the same constant, so a returned
    // reference stays valid.
    static const ResolveHelperSnapshot snapshot = [] {
        ResolveHelperSnapshot idle;
        idle.phase = "idle";
        idle.statusLine = "Resolve helper idle";
        return idle;
    }();
    return snapshot;
}

nlohmann::json ResolveHelperSnapshot::toJson() const
{
    nlohmann::json object = {
        {"updatedAt", updatedAt},
        {"phase", phase},
        {"statusLine", statusLine},
    };
    JsonWriter::setIfPresent(object, "openProject", openProject);
    JsonWriter::setIfPresent(object, "lastSavedAt", lastSavedAt);
    JsonWriter::setIfPresent(object, "lastUploadedAt", lastUploadedAt);
    JsonWriter::setIfPresent(object, "lastUploadedProject", lastUploadedProject);
    JsonWriter::setIfPresent(object, "lastError", lastError);
    return object;
}

std::optional<ResolveHelperSnapshot> ResolveHelperSnapshot::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    try {
        auto updatedAt = string(object, "updatedAt");
        auto phase = string(object, "phase");
        auto statusLine = string(object, "statusLine");
        // This tests for presence, not for content.
        if (!updatedAt || !phase || !statusLine) return std::nullopt;
        // The optional members are read inside the braces, still within the try, so a wrong type
        // there rejects the whole record too.
        return ResolveHelperSnapshot{
            std::move(*updatedAt),
            std::move(*phase),
            std::move(*statusLine),
            string(object, "openProject"),
            string(object, "lastSavedAt"),
            string(object, "lastUploadedAt"),
            string(object, "lastUploadedProject"),
            string(object, "lastError"),
        };
    } catch (const TypeMismatch&) {
        return std::nullopt;
    }
}
