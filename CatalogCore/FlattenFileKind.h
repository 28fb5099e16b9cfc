// The kind of a file in a flattened listing; ordered by its raw value.
#pragma once

#include <optional>
#include <string_view>

enum class FlattenFileKind { video = 0, audio = 1, stills = 2, proxies = 3, other = 4 };

// "Video", "Audio", "Stills", "Proxies", "Other files".
std::string_view title(FlattenFileKind kind);
// The kind of raw value 0 to 4; nothing for any other number.
std::optional<FlattenFileKind> flattenFileKind(int raw);
