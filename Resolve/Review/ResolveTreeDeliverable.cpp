/*
 * Converts a deliverable between JSON and its struct, and hashes it. Most members are read
 * strictly, so a wrong type throws, but the sort key and the two version numbers go through
 * lenient readers that give nothing for a value they cannot use. Writing puts out the normalised
 * values, so a numeric sort key leaves as a string.
 */
#include "Resolve/Review/ResolveTreeDeliverable.h"

#include "Platform/Formats/DecimalText.h"
#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordHash.h"
#include "Resolve/Review/ResolveRecordJson.h"

namespace {

const nlohmann::json* presentMember(const nlohmann::json& object, std::string_view key)
{
    // The lenient readers are public and may be handed any JSON value; one that is not an object
    // simply has no members.
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    // Points into the caller's object, so it is valid only while that object lives unchanged.
    return &*found;
}

} // namespace

int64_t ResolveTreeDeliverable::versionNumber() const
{
    // Presence decides, not size: a latest version of 0 with a current version of 5 gives 0.
    return latest_version_number.value_or(current_version.value_or(1));
}

std::optional<std::string> ResolveTreeDeliverable::decodeFlexibleString(const nlohmann::json& object,
                                                                        std::string_view key)
{
    const nlohmann::json* value = presentMember(object, key);
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (!value->is_number()) return std::nullopt;
    // Tried before the conversion to double, which cannot hold every 64-bit integer exactly. 12
    // and 12.0 both give "12", while 12.5 and the out-of-range 1e30 fall through to "12.5" and
    // "1e+30".
    if (const auto whole = JsonRead::wholeNumber(*value)) return std::to_string(*whole);
    return ResolveRecordJson::shortestDecimal(value->get<double>());
}

std::optional<int64_t> ResolveTreeDeliverable::decodeFlexibleInt(const nlohmann::json& object, std::string_view key)
{
    const nlohmann::json* value = presentMember(object, key);
    if (!value) return std::nullopt;
    // The fraction is dropped here, so 7.9 gives 7 and -7.9 gives -7; the string "7.0" below gives
    // nothing.
    if (value->is_number()) return JsonRead::integerPart(*value);
    if (value->is_string()) return DecimalText::signedInteger(value->get_ref<const std::string&>());
    return std::nullopt;
}

ResolveTreeDeliverable ResolveTreeDeliverable::fromJson(const nlohmann::json& value)
{
    using namespace ResolveRecordJson;
    const Json& json = object(value);
    ResolveTreeDeliverable deliverable;
    deliverable.id = requiredString(json, "id");
    deliverable.name = requiredString(json, "name");
    deliverable.resolve_timeline_name = JsonRead::string(json, "resolve_timeline_name");
    deliverable.watched_folder_path = JsonRead::string(json, "watched_folder_path");
    deliverable.thumbnail = JsonRead::string(json, "thumbnail");
    // The number 12 is stored as "12" and written as that string; reading it again gives the same
    // text.
    deliverable.activity_sort = decodeFlexibleString(json, "activity_sort");
    deliverable.status = JsonRead::string(json, "status");
    deliverable.latest_version_number = decodeFlexibleInt(json, "latest_version_number");
    deliverable.current_version = decodeFlexibleInt(json, "current_version");
    return deliverable;
}

nlohmann::json ResolveTreeDeliverable::toJson() const
{
    nlohmann::json json = {{"id", id}, {"name", name}};
    JsonWriter::setIfPresent(json, "resolve_timeline_name", resolve_timeline_name);
    JsonWriter::setIfPresent(json, "watched_folder_path", watched_folder_path);
    JsonWriter::setIfPresent(json, "thumbnail", thumbnail);
    JsonWriter::setIfPresent(json, "activity_sort", activity_sort);
    JsonWriter::setIfPresent(json, "status", status);
    JsonWriter::setIfPresent(json, "latest_version_number", latest_version_number);
    JsonWriter::setIfPresent(json, "current_version", current_version);
    return json;
}

size_t std::hash<ResolveTreeDeliverable>::operator()(const ResolveTreeDeliverable& record) const
{
    return ResolveRecordHash::fields(record.id, record.name, record.resolve_timeline_name, record.watched_folder_path,
                                     record.thumbnail, record.activity_sort, record.status, record.latest_version_number,
                                     record.current_version);
}
