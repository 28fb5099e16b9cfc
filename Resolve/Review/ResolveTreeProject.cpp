/*
 * Converts a project and its deliverables between JSON and structs, hashes them, and tells whether
 * the project is archived. The sort key is turned into text on reading by rules of its own, which
 * differ from those of a deliverable, so the two readers cannot be exchanged. Nested deliverables
 * are read by their own fromJson, and one that is unreadable fails the project.
 */
#include "Resolve/Review/ResolveTreeProject.h"

#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/Review/ResolveRecordHash.h"
#include "Resolve/Review/ResolveRecordJson.h"

#include <cmath>

namespace {

std::optional<std::string> textOrNumber(const nlohmann::json& object, std::string_view key)
{
    const auto found = object.find(key);
    // Null needs no check of its own: it is neither a string nor a number and ends as nothing
    // below.
    if (found == object.end()) return std::nullopt;
    if (found->is_string()) return found->get<std::string>();
    if (!found->is_number()) return std::nullopt;
    // A whole number keeps one fractional digit and never turns to exponent form, so
    // the keys of one length sort as text the way their numbers do.
    const double number = found->get<double>();
    // Negative zero passes this test as well and keeps its sign, giving "-0.0".
    if (std::trunc(number) == number) return ResolveRecordJson::plainDecimal(number) + ".0";
    // Only fractions get here, and small ones may take exponent form: 0.00001 gives "1e-05".
    return ResolveRecordJson::shortestDecimal(number);
}

bool equalsIgnoringAsciiCase(std::string_view text, std::string_view lowercaseWord)
{
    // Comparing sizes first keeps the index within both texts and rules out "archive" and
    // "archived " against "archived".
    if (text.size() != lowercaseWord.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only the first text is folded, so the second must be passed in lowercase.
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != lowercaseWord[i]) return false;
    }
    return true;
}

} // namespace

// The string made by value_or lives until the comparison has returned, so the view taken of it
// stays valid.
bool ResolveTreeProject::isArchived() const
{
    // No non-ASCII letter case-folds onto a letter of "archived", so ASCII folding is exact.
    return equalsIgnoringAsciiCase(status.value_or("active"), "archived");
}

ResolveTreeProject ResolveTreeProject::fromJson(const nlohmann::json& value)
{
    using namespace ResolveRecordJson;
    const Json& json = object(value);
    ResolveTreeProject project;
    project.id = requiredString(json, "id");
    project.name = requiredString(json, "name");
    project.status = JsonRead::string(json, "status");
    project.resolve_project_name = JsonRead::string(json, "resolve_project_name");
    project.activity_sort = textOrNumber(json, "activity_sort");
    project.thumbnail = JsonRead::string(json, "thumbnail");
    project.updated_at = JsonRead::string(json, "updated_at");
    // Missing and null both end as an empty vector, which toJson writes as an empty array.
    project.deliverables = optionalList<ResolveTreeDeliverable>(json, "deliverables").value_or(
        std::vector<ResolveTreeDeliverable>{});
    return project;
}

nlohmann::json ResolveTreeProject::toJson() const
{
    nlohmann::json json = {{"id", id}, {"name", name}};
    JsonWriter::setIfPresent(json, "status", status);
    JsonWriter::setIfPresent(json, "resolve_project_name", resolve_project_name);
    JsonWriter::setIfPresent(json, "activity_sort", activity_sort);
    JsonWriter::setIfPresent(json, "thumbnail", thumbnail);
    JsonWriter::setIfPresent(json, "updated_at", updated_at);
    json["deliverables"] = ResolveRecordJson::listJson(deliverables);
    return json;
}

size_t std::hash<ResolveTreeProject>::operator()(const ResolveTreeProject& record) const
{
    return ResolveRecordHash::fields(record.id, record.name, record.status, record.resolve_project_name,
                                     record.activity_sort, record.thumbnail, record.updated_at, record.deliverables);
}
