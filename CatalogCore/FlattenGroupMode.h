// How a flattened listing is grouped: by the kind of each file or by its day.
#pragma once

#include <optional>
#include <string_view>

enum class FlattenGroupMode { type, date };

// "type" or "date"; the mode's identity as well.
std::string_view rawValue(FlattenGroupMode mode);
// "Type" or "Date".
std::string_view title(FlattenGroupMode mode);
// Exactly "type" or "date" (case matters); nothing for any other text.
std::optional<FlattenGroupMode> flattenGroupMode(std::string_view raw);
