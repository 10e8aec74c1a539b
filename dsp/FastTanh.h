#pragma once

#include "PolyMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace korvel::fx
{
/** tanh's series to y^7, which fastTanh takes below 0.1, where (e - 1) / (e + 1) cancels. */
[[gnu::always_inline]] inline float tanhSeries (float y) noexcept
{
    const float y2 = y * y;
    return y * (1.0f + y2 * (-1.0f / 3.0f + y2 * (2.0f / 15.0f - y2 * (17.0f / 315.0f))));
}

/** tanh in float for per-sample saturation, within 2e-7 of the exact value and about three
    times as fast as std::tanh: a series near zero (where (e - 1) / (e + 1) cancels), one
    exp elsewhere. Beyond +-10 it is +-1 in float anyway; NaN gives 1. */
inline float fastTanh (float y) noexcept
{
    const float a = std::abs (y);
    if (a < 0.1f)
        return tanhSeries (y);
    const float e = std::exp (2.0f * (a < 10.0f ? a : 10.0f));
    const float t = (e - 1.0f) / (e + 1.0f);
    return y < 0.0f ? -t : t;
}

/** fastTanh without a branch or a call, so that a loop over a block vectorises: the same
    formulas, both evaluated and one picked by a bit mask, e^2a from polyExp rounded to float.
    Equal to fastTanh but where std::exp's float is not the correctly rounded one, there
    within 1e-7; NaN gives 1 here too. */
inline float fastTanhBranchless (float y) noexcept
{
    using Bits = std::uint32_t;
    const float a = std::abs (y);
    const float series = tanhSeries (y);
    // a at most 10 as bits (a NaN's are larger): a float min would be split into a branch,
    // its far side a constant, and the division left behind it.
    const float clamped = std::bit_cast<float> (std::min (std::bit_cast<Bits> (a), std::bit_cast<Bits> (10.0f)));
    const float e = static_cast<float> (polyExp (2.0f * clamped));
    const float t = (e - 1.0f) / (e + 1.0f);
    const Bits small = a < 0.1f ? ~0u : 0u;
    const Bits exponential = std::bit_cast<Bits> (t) ^ (y < 0.0f ? 0x80000000u : 0u);
    return std::bit_cast<float> ((std::bit_cast<Bits> (series) & small) | (exponential & ~small));
}
} // namespace korvel::fx
