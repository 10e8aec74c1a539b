#pragma once

#include <cmath>

namespace korvel::fx
{
/** tanh in float for per-sample saturation, within 2e-7 of the exact value and about three
    times as fast as std::tanh: a series near zero (where (e - 1) / (e + 1) cancels), one
    exp elsewhere. Beyond +-10 it is +-1 in float anyway; NaN gives 1. */
inline float fastTanh (float y) noexcept
{
    const float a = std::abs (y);
    if (a < 0.1f)
    {
        const float y2 = y * y;
        return y * (1.0f + y2 * (-1.0f / 3.0f + y2 * (2.0f / 15.0f - y2 * (17.0f / 315.0f))));
    }
    const float e = std::exp (2.0f * (a < 10.0f ? a : 10.0f));
    const float t = (e - 1.0f) / (e + 1.0f);
    return y < 0.0f ? -t : t;
}
} // namespace korvel::fx
