/*
 * Hashes seven fields of a volume in a fixed order for unordered containers; mount and uuid count
 * in operator== but not here, so volumes that differ only in those share a hash.
 */
#include "CatalogCore/DriveVolume.h"

size_t std::hash<DriveVolume>::operator()(const DriveVolume& volume) const noexcept
{
    size_t seed = 0;
    const auto mix = [&seed](size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    mix(std::hash<std::string>{}(volume.url));
    mix(std::hash<std::string>{}(volume.name));
    mix(std::hash<std::optional<int64_t>>{}(volume.capacity));
    mix(std::hash<std::optional<int64_t>>{}(volume.available));
    mix(std::hash<bool>{}(volume.pathOnline));
    mix(std::hash<bool>{}(volume.isNetwork));
    mix(std::hash<std::optional<std::string>>{}(volume.remountURL));
    return seed;
}
