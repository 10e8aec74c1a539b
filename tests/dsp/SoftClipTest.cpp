/*
 * Checks softClip() as a pure function: known points, odd symmetry, a flat top from 3 onward and a
 * steady rise between the knees.
 */
#include "dsp/SoftClip.h"

#include <gtest/gtest.h>

#include <cmath>

using korvel::fx::softClip;

TEST (SoftClip, MeetsUnityAtThreeAndHoldsBeyond)
{
    struct Case { float in, out; };
    // The inner points fit x(27 + x²) / (27 + 9x²): for 1 that is 28/36, and at 3 it reaches
    // 108/108 = 1.
    const Case cases[] = {
        { 3.0f, 1.0f }, { 5.0f, 1.0f }, { 1.0e6f, 1.0f }, { 1.0f, 0.777778f }, { 2.0f, 0.984127f },
        { 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (softClip (c.in), c.out, 1.0e-6f) << c.in;
        EXPECT_EQ (softClip (-c.in), -softClip (c.in)) << c.in;
    }
    EXPECT_EQ (softClip (3.0f), 1.0f);
    EXPECT_EQ (softClip (-3.0f), -1.0f);
}

TEST (SoftClip, RisesMonotonicallyToTheKnee)
{
    float previous = softClip (-3.0f);
    for (float s = -2.99f; s <= 3.0f; s += 0.01f)
    {
        const float c = softClip (s);
        EXPECT_GE (c, previous - 1.0e-6f) << s; // float rounding may wobble by one step
        EXPECT_LE (std::abs (c), 1.0f) << s;
        previous = c;
    }
}
