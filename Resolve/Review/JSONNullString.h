// One value of a lenient string map: a JSON string (its text) or null (no value).
#pragma once

#include <optional>
#include <string>

struct JSONNullString {
    std::optional<std::string> value;

    bool operator==(const JSONNullString&) const = default;
};
