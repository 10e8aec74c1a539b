#pragma once

namespace korvel::fx
{
/** The shared soft clip: a rational curve through 0 that meets +-1 with zero slope at +-3,
    and holds +-1 beyond. */
inline float softClip (float s) noexcept
{
    if (s <= -3.0f)
        return -1.0f;
    if (s >= 3.0f)
        return 1.0f;
    const float s2 = s * s;
    const float c = s * (s2 + 27.0f) / (9.0f * s2 + 27.0f);
    // Near the knee float rounding can land one step past +-1.
    return c > 1.0f ? 1.0f : c < -1.0f ? -1.0f : c;
}
} // namespace korvel::fx
