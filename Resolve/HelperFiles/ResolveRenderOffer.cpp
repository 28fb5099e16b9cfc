/*
 * Turns a render offer into JSON and back, and derives the version label and the upload permission
 * from its fields. The state names live in one switch, and parsing searches through that same
 * switch, so both directions share one spelling. Decoding is all or nothing: a missing required
 * member or a member of the wrong type yields no offer rather than a partly filled one.
 */
#include "Resolve/HelperFiles/ResolveRenderOffer.h"

#include "Platform/Formats/Iso8601.h"
#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"

std::string_view rawValue(ResolveRenderOffer::State state)
{
    using State = ResolveRenderOffer::State;
    switch (state) {
    case State::pending: return "pending";
    case State::uploading: return "uploading";
    case State::uploaded: return "uploaded";
    case State::failed: return "failed";
    case State::dismissed: return "dismissed";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "pending";
}

std::optional<ResolveRenderOffer::State> resolveRenderOfferState(std::string_view raw)
{
    using State = ResolveRenderOffer::State;
    // A state added to the enum has to join this list as well; otherwise toJson writes its name
    // and fromJson refuses it.
    for (auto state : {State::pending, State::uploading, State::uploaded, State::failed, State::dismissed})
        if (rawValue(state) == raw) return state;
    return std::nullopt;
}

std::string ResolveRenderOffer::versionLabel() const
{
    // The empty case has to leave first, since the lines below dereference the optional.
    if (!targetVersion) return "new version";
    if (*targetVersion > 99) return "FINAL";
    return "v" + std::to_string(*targetVersion);
}

bool ResolveRenderOffer::canUpload() const { return state == State::pending || state == State::failed; }

nlohmann::json ResolveRenderOffer::toJson() const
{
    nlohmann::json object = {
        {"id", id},
        {"state", rawValue(state)},
        {"filePath", filePath},
        {"fileName", fileName},
        {"fileSize", fileSize},
        {"perfectMatch", perfectMatch},
        {"updatedAt", Iso8601::formatUTC(updatedAt, false)},
    };
    JsonWriter::setIfPresent(object, "deliverableId", deliverableId);
    JsonWriter::setIfPresent(object, "deliverableName", deliverableName);
    JsonWriter::setIfPresent(object, "projectId", projectId);
    JsonWriter::setIfPresent(object, "projectName", projectName);
    JsonWriter::setIfPresent(object, "targetVersion", targetVersion);
    JsonWriter::setIfPresent(object, "expectedOutputName", expectedOutputName);
    JsonWriter::setIfPresent(object, "message", message);
    JsonWriter::setIfPresent(object, "uploadProgress", uploadProgress);
    return object;
}

std::optional<ResolveRenderOffer> ResolveRenderOffer::fromJson(const nlohmann::json& object)
{
    using namespace JsonRead;
    // The readers give an empty optional for a missing or null member and throw TypeMismatch for a
    // wrong type. So "fileSize":"1" ends in the catch, while an absent fileSize ends at the check
    // below.
    try {
        auto id = string(object, "id");
        const auto stateText = string(object, "state");
        auto filePath = string(object, "filePath");
        auto fileName = string(object, "fileName");
        const auto fileSize = integer(object, "fileSize");
        const auto perfectMatch = boolean(object, "perfectMatch");
        const auto updatedAt = date(object, "updatedAt");
        if (!id || !stateText || !filePath || !fileName || !fileSize || !perfectMatch || !updatedAt)
            return std::nullopt;
        const auto state = resolveRenderOfferState(*stateText);
        if (!state) return std::nullopt;
        // The values are matched to the fields by position, so this order must follow the
        // declarations in the struct. Swapping two neighbours of the same type, such as
        // deliverableName and projectId, would still compile. The optional members are read here,
        // inside the try, because they can throw too.
        return ResolveRenderOffer{
            std::move(*id),
            *state,
            std::move(*filePath),
            std::move(*fileName),
            *fileSize,
            string(object, "deliverableId"),
            string(object, "deliverableName"),
            string(object, "projectId"),
            string(object, "projectName"),
            integer(object, "targetVersion"),
            string(object, "expectedOutputName"),
            *perfectMatch,
            string(object, "message"),
            number(object, "uploadProgress"),
            *updatedAt,
        };
    } catch (const TypeMismatch&) {
        return std::nullopt;
    }
}
