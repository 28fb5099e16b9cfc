/*
 * Converts a landed event to and from the JSON object of its journal line. Decoding is all or
 * nothing: a missing required text or a value of the wrong type gives no event.
 */
#include "CatalogCore/LandedEvent.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"

nlohmann::json LandedEvent::toJson() const
{
    nlohmann::json object = {{"abs", abs}, {"driveId", driveId}, {"rel", rel}};
    JsonWriter::setIfPresent(object, "size", size);
    JsonWriter::setIfPresent(object, "mtime", mtime);
    JsonWriter::setIfPresent(object, "at", at);
    return object;
}

std::optional<LandedEvent> LandedEvent::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    // The typed readers throw on a wrong type, so "size":"3" rejects the whole object instead of
    // losing only the size.
    try {
        auto absPath = string(object, "abs");
        auto drive = string(object, "driveId");
        auto relative = string(object, "rel");
        if (!absPath || !drive || !relative) return std::nullopt;
        return LandedEvent{std::move(*absPath), std::move(*drive), std::move(*relative),
                           integer(object, "size"), number(object, "mtime"), string(object, "at")};
    } catch (const TypeMismatch&) {
        return std::nullopt;
    }
}
