/*
 * Sweeps the two fast tanh forms from -12 to 12 in fine steps, the first against std::tanh in
 * double and the second against the first, then pins single values at the edges.
 */
#include "dsp/FastTanh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (FastTanh, StaysWithinFloatAccuracyOfTanh)
{
    double worst = 0.0, worstRelative = 0.0;
    for (float x = -12.0f; x <= 12.0f; x += 0.0003f)
    {
        const double exact = std::tanh (static_cast<double> (x));
        const double got = korvel::fx::fastTanh (x);
        worst = std::max (worst, std::abs (got - exact));
        if (exact != 0.0)
            worstRelative = std::max (worstRelative, std::abs (got - exact) / std::abs (exact));
        // Odd symmetry has to hold to the last bit, not just within the error bounds.
        ASSERT_EQ (korvel::fx::fastTanh (-x), -korvel::fx::fastTanh (x)) << x;
    }
    EXPECT_LT (worst, 2.0e-7);
    EXPECT_LT (worstRelative, 5.0e-7); // also for small inputs, where the exp form cancels
    EXPECT_EQ (korvel::fx::fastTanh (1.0e-30f), 1.0e-30f);
    EXPECT_EQ (korvel::fx::fastTanh (1.0e6f), 1.0f);
}

TEST (FastTanh, BranchlessFormMatchesItAcrossTheRangeAndAtTheEdges)
{
    double worst = 0.0;
    for (float x = -12.0f; x <= 12.0f; x += 0.0003f)
        worst = std::max (worst, (double) std::abs (korvel::fx::fastTanhBranchless (x) - korvel::fx::fastTanh (x)));
    EXPECT_LT (worst, 1.0e-7);

    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // NaN is unequal to itself, so the nan entry passes only if both forms return the same
    // ordinary number for it.
    for (float x : { 0.0f, 1.0e-30f, -1.0e-30f, 0.0999999f, 0.1f, -0.1f, 10.0f, 1.0e6f, -1.0e6f, inf, -inf, nan })
        EXPECT_EQ (korvel::fx::fastTanhBranchless (x), korvel::fx::fastTanh (x)) << x;
}
