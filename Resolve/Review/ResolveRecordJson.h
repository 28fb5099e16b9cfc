// The JSON form shared by the workspace and review records: required members fail the
// record when missing, null or of another type; optional ones read as absent when
// missing or null and fail on another type; lists fail with any bad element.
#pragma once

#include "Platform/Formats/JsonRead.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ResolveRecordJson {

using Json = nlohmann::json;
using JsonRead::TypeMismatch;

// The object a record is read from; anything else fails the record.
const Json& object(const Json& value);

std::string requiredString(const Json& object, std::string_view key);
bool requiredBoolean(const Json& object, std::string_view key);
int64_t requiredInteger(const Json& object, std::string_view key);
// Any JSON number (12 reads as 12.0).
double requiredNumber(const Json& object, std::string_view key);

// The shortest decimal text that reads back as the same finite double: plain digits
// from 0.0001 up to 2^53 ("2.5", "100000", "0.0001"), exponent form beyond ("1e+30",
// "1e-05").
std::string shortestDecimal(double value);
// The same shortest digits, always in plain form ("1e30" gives 1 and 30 zeros).
std::string plainDecimal(double value);

// A list member read element by element with Record::fromJson; absent (missing or null)
// gives nothing, a member that is not an array fails.
template <typename Record>
std::optional<std::vector<Record>> optionalList(const Json& object, std::string_view key)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_array()) throw TypeMismatch("member \"" + std::string(key) + "\": expected an array");
    std::vector<Record> records;
    records.reserve(found->size());
    for (const Json& element : *found) records.push_back(Record::fromJson(element));
    return records;
}

template <typename Record>
std::vector<Record> requiredList(const Json& object, std::string_view key)
{
    auto records = optionalList<Record>(object, key);
    if (!records) throw TypeMismatch("member \"" + std::string(key) + "\" is missing");
    return std::move(*records);
}

template <typename Record>
Json listJson(const std::vector<Record>& records)
{
    Json array = Json::array();
    for (const Record& record : records) array.push_back(record.toJson());
    return array;
}

} // namespace ResolveRecordJson
