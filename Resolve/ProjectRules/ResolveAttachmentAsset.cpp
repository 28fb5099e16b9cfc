/*
 * Converts one attachment asset between its JSON object and the struct. Reading insists on a text
 * assetId and takes the other members as optional; writing leaves out whichever are absent. JSON
 * members beyond these five are lost on a round trip.
 */
#include "Resolve/ProjectRules/ResolveAttachmentAsset.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordJson.h"

ResolveAttachmentAsset ResolveAttachmentAsset::fromJson(const nlohmann::json& value)
{
    using namespace JsonRead;
    const Json& json = ResolveRecordJson::object(value);
    ResolveAttachmentAsset asset;
    asset.assetId = ResolveRecordJson::requiredString(json, "assetId");
    // These may be missing, but a present member of another type, such as a number, still throws.
    asset.fileName = string(json, "fileName");
    asset.type = string(json, "type");
    asset.localPath = string(json, "localPath");
    asset.original_file_path = string(json, "original_file_path");
    return asset;
}

nlohmann::json ResolveAttachmentAsset::toJson() const
{
    nlohmann::json json = {{"assetId", assetId}};
    JsonWriter::setIfPresent(json, "fileName", fileName);
    JsonWriter::setIfPresent(json, "type", type);
    JsonWriter::setIfPresent(json, "localPath", localPath);
    JsonWriter::setIfPresent(json, "original_file_path", original_file_path);
    return json;
}
