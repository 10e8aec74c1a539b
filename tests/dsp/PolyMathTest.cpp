#include "dsp/PolyMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace
{
struct Case
{
    const char* name;
    double (*poly) (double);
    std::function<double (double)> exact;
    double from, to;
    bool relative;
};

// Where the effects call them: LFO angles of either sign and a few turns, the tangents of
// corners up to 0.49 of the rate, the phaser's sweep exponent, the Saturator's exponent and
// antiderivative of tanh at its largest input gain.
const Case kCases[] = {
    { "sin", korvel::fx::polySin, [] (double x) { return std::sin (x); }, -20.0, 20.0, false },
    { "tan", korvel::fx::polyTan, [] (double x) { return std::tan (x); }, -1.54, 1.54, true },
    { "10^x", korvel::fx::polyExp10Unit, [] (double x) { return std::pow (10.0, x); }, 0.0, 1.0, true },
    { "e^x", korvel::fx::polyExp, [] (double x) { return std::exp (x); }, -60.0, 60.0, true },
    { "ln cosh", korvel::fx::polyLnCosh, [] (double x) { return std::log (std::cosh (x)); }, -40.0, 40.0, false },
};
} // namespace

TEST (PolyMath, StaysWithinDoubleSeriesAccuracyOverItsRange)
{
    for (const auto& c : kCases)
    {
        double worst = 0.0;
        const int steps = 200000;
        for (int i = 0; i <= steps; ++i)
        {
            const double x = c.from + (c.to - c.from) * i / steps;
            const double exact = c.exact (x);
            const double error = std::abs (c.poly (x) - exact);
            worst = std::max (worst, c.relative ? error / std::abs (exact) : error);
        }
        // Far below a float step: rounded to float they are the correctly rounded values.
        EXPECT_LT (worst, 1.0e-13) << c.name;
    }
}

