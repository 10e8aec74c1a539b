#pragma once

#include <algorithm>

namespace korvel::fx
{
/** The soft clip's curve inside +-3: s (s^2 + 27) / (9 s^2 + 27). */
inline float softClipCurve (float s) noexcept
{
    const float s2 = s * s;
    return s * (s2 + 27.0f) / (9.0f * s2 + 27.0f);
}

/** The shared soft clip: a rational curve through 0 that meets +-1 with zero slope at +-3,
    and holds +-1 beyond. */
inline float softClip (float s) noexcept
{
    if (s <= -3.0f)
        return -1.0f;
    if (s >= 3.0f)
        return 1.0f;
    const float c = softClipCurve (s);
    // Near the knee float rounding can land one step past +-1.
    return c > 1.0f ? 1.0f : c < -1.0f ? -1.0f : c;
}

/** softClip over a block, the same values, in two passes that vectorise: the clamp to +-3 in
    a loop of its own (followed by the divide in the same loop, the compiler would branch). */
inline void softClipBlock (float* x, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        x[k] = std::clamp (x[k], -3.0f, 3.0f);
    for (int k = 0; k < n; ++k)
        x[k] = std::clamp (softClipCurve (x[k]), -1.0f, 1.0f); // 1 at 3 exactly
}
} // namespace korvel::fx
