/*
 * Gives file kinds their display titles and turns numbers into kinds, checking the range before
 * the cast.
 */
#include "CatalogCore/FlattenFileKind.h"

std::string_view title(FlattenFileKind kind)
{
    switch (kind) {
    case FlattenFileKind::video: return "Video";
    case FlattenFileKind::audio: return "Audio";
    case FlattenFileKind::stills: return "Stills";
    case FlattenFileKind::proxies: return "Proxies";
    case FlattenFileKind::other: return "Other files";
    }
    // Reached by a value that matches no enumerator, which a cast can produce.
    return "Other files";
}

std::optional<FlattenFileKind> flattenFileKind(int raw)
{
    // The bounds are the first and last enumerators, so a kind added after other would be refused.
    if (raw < static_cast<int>(FlattenFileKind::video) || raw > static_cast<int>(FlattenFileKind::other))
        return std::nullopt;
    return static_cast<FlattenFileKind>(raw);
}
