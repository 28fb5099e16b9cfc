// Sums and differences of frame numbers that never overflow. Frame numbers reach the
// timeline editor from documents and callers outside the suite, so any of them may sit
// at the ends of the 64-bit range; these saturate there instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace FrameMath {

inline constexpr int64_t maxFrame = std::numeric_limits<int64_t>::max();
inline constexpr int64_t minFrame = std::numeric_limits<int64_t>::min();

// a + b, held at the nearer end of the range when it would leave it.
inline int64_t sum(int64_t a, int64_t b)
{
    int64_t result;
    if (__builtin_add_overflow(a, b, &result)) return b > 0 ? maxFrame : minFrame;
    return result;
}

// a - b, held at the nearer end of the range when it would leave it.
inline int64_t difference(int64_t a, int64_t b)
{
    int64_t result;
    if (__builtin_sub_overflow(a, b, &result)) return b < 0 ? maxFrame : minFrame;
    return result;
}

// True when a + b stays inside the range.
inline bool sumFits(int64_t a, int64_t b)
{
    int64_t result;
    return !__builtin_add_overflow(a, b, &result);
}

} // namespace FrameMath
