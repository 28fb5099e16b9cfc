/*
 * Turns the activity record into JSON and back and keeps it in a single file. A write passes
 * through toJson to ResolveHelperStatus::writeAnnounced, which fits the record to the size limit,
 * replaces the file and posts the notification. A load passes through JsonFile::readObject and
 * fromJson and falls back to empty() at either step, so its caller cannot tell a missing file from
 * a rejected one.
 */
#include "Resolve/HelperFiles/ResolveActivitySnapshot.h"

#include "Platform/Files/JsonFile.h"
#include "Platform/Files/Paths.h"
#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/HelperFiles/ResolveHelperStatus.h"

const ResolveActivitySnapshot& ResolveActivitySnapshot::empty()
{
    static const ResolveActivitySnapshot snapshot;
    return snapshot;
}

bool ResolveActivitySnapshot::sameContent(const ResolveActivitySnapshot& other) const
{
    // Giving the copy this record's stamp lets the defaulted == judge the rest, so a field added
    // to the struct is compared without a change here.
    ResolveActivitySnapshot restamped = other;
    restamped.updatedAt = updatedAt;
    return *this == restamped;
}

nlohmann::json ResolveActivitySnapshot::toJson() const
{
    nlohmann::json object = {
        {"updatedAt", Iso8601::formatUTC(updatedAt, false)},
        {"rendering", rendering},
    };
    JsonWriter::setIfPresent(object, "workspaceName", workspaceName);
    JsonWriter::setIfPresent(object, "clientName", clientName);
    JsonWriter::setIfPresent(object, "projectName", projectName);
    JsonWriter::setIfPresent(object, "resolveProjectName", resolveProjectName);
    JsonWriter::setIfPresent(object, "deliverableName", deliverableName);
    JsonWriter::setIfPresent(object, "timelineName", timelineName);
    JsonWriter::setIfPresent(object, "page", page);
    if (trackingSince) object["trackingSince"] = Iso8601::formatUTC(*trackingSince, false);
    JsonWriter::setIfPresent(object, "handsOn", handsOn);
    return object;
}

std::optional<ResolveActivitySnapshot> ResolveActivitySnapshot::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    try {
        const auto updatedAt = date(object, "updatedAt");
        const auto rendering = boolean(object, "rendering");
        // A missing or null member arrives here as nullopt, while a wrong type throws and ends in
        // the catch below.
        if (!updatedAt || !rendering) return std::nullopt;
        // The values are matched by position, so they must follow the header's field order; two
        // neighbouring names swapped would still compile.
        return ResolveActivitySnapshot{
            *updatedAt,
            string(object, "workspaceName"),
            string(object, "clientName"),
            string(object, "projectName"),
            string(object, "resolveProjectName"),
            string(object, "deliverableName"),
            string(object, "timelineName"),
            string(object, "page"),
            *rendering,
            date(object, "trackingSince"),
            boolean(object, "handsOn"),
        };
    } catch (const TypeMismatch&) {
        return std::nullopt;
    }
}

std::string ResolveActivitySnapshot::url() { return Paths::join(ResolveHelperStatus::directory(), "resolve-activity.json"); }

ResolveActivitySnapshot ResolveActivitySnapshot::load()
{
    const auto object = JsonFile::readObject(url());
    if (!object) return empty();
    return fromJson(*object).value_or(empty());
}

void ResolveActivitySnapshot::write(const ResolveActivitySnapshot& snapshot)
{
    ResolveHelperStatus::writeAnnounced(url(), snapshot.toJson(), ResolveHelperStatus::didUpdateNotification);
}
