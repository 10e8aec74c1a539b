#pragma once

#include <cmath>

namespace korvel::fx
{
/** An index parameter read as "plus 0.5, truncated toward zero, clamped to 0..hi".
    NaN reads as 0. */
inline int truncatedIndex (float value, int hi) noexcept
{
    const float v = value + 0.5f;
    if (! (v >= 1.0f))
        return 0;
    if (v >= static_cast<float> (hi))
        return hi;
    return static_cast<int> (v);
}

/** A parameter rounded to the nearest integer, halves away from zero, clamped to lo..hi.
    NaN reads as lo. */
inline int roundedIndex (float value, int lo, int hi) noexcept
{
    if (! (value >= static_cast<float> (lo)))
        return lo;
    if (value >= static_cast<float> (hi))
        return hi;
    return static_cast<int> (std::lround (value));
}

/** floor (position) modulo 16, exact for any finite position (negative ones wrap). */
inline int floorMod16 (double position) noexcept
{
    if (! std::isfinite (position))
        return 0;
    const double f = std::floor (position);
    const double m = f - 16.0 * std::floor (f / 16.0);
    return static_cast<int> (m) & 15;
}
} // namespace korvel::fx
