// The hash of a record's fields, agreeing with the record's field-by-field equality:
// equal fields hash alike (0.0 and -0.0 too), an absent optional differs from a present
// one, and text hashes as bytes, whatever its encoding.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace ResolveRecordHash {

template <typename T>
size_t of(const T& value);
template <typename T>
size_t of(const std::optional<T>& value);
template <typename T>
size_t of(const std::vector<T>& values);

inline void mix(size_t& seed, size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Numbers, text, and records with a std::hash of their own.
template <typename T>
size_t of(const T& value)
{
    if constexpr (std::is_floating_point_v<T>) {
        return std::hash<T>{}(value == 0 ? T(0) : value);
    } else {
        return std::hash<T>{}(value);
    }
}

template <typename T>
size_t of(const std::optional<T>& value)
{
    size_t seed = value.has_value();
    if (value) mix(seed, of(*value));
    return seed;
}

template <typename T>
size_t of(const std::vector<T>& values)
{
    size_t seed = values.size();
    for (const T& value : values) mix(seed, of(value));
    return seed;
}

// The fields of one record, in its field order.
template <typename... Fields>
size_t fields(const Fields&... values)
{
    size_t seed = 0;
    (mix(seed, of(values)), ...);
    return seed;
}

} // namespace ResolveRecordHash
