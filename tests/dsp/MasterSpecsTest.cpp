/*
 * Pins the parameter table and the settings store built on it: defaults, clamping, rounding, the
 * write counter and the track volume law. A MasterSettings receives the table in its constructor
 * and applies a row's bounds and default to what set is given, so editing a row can change stored
 * values as well as the table checks.
 */
#include "dsp/MasterSpecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using Halvard::MasterSettings;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
} // namespace

TEST (MasterSpecs, EveryRowKeepsTheInvariantAtItsDefault)
{
    const auto* spec = Halvard::masterSpecs();
    for (int i = 0; i < Halvard::kNumMasterSpecs; ++i)
    {
        const auto& row = spec[i];
        EXPECT_LE (row.min, row.def) << i;
        EXPECT_LE (row.def, row.max) << i;
        if (row.kind == 1 || row.kind == 2)
        {
            EXPECT_EQ (row.def, std::round (row.def)) << i;
        }
    }
    EXPECT_STREQ (spec[9].id, "b1On");
    EXPECT_STREQ (spec[9].name, "Point 1 On");
    EXPECT_STREQ (spec[13].id, "b1Duck");
    EXPECT_STREQ (spec[44].id, "b4Release");
    EXPECT_STREQ (spec[44].name, "Point 4 Release");
    // Rows 9 to 44 hold four points of nine rows each, so point p, counted from 0, starts at 9 +
    // 9p; Duck of point 2 is row 22.
    EXPECT_FLOAT_EQ (spec[9 + 9 * 1 + 4].def, 0.3749f); // point 2 Duck
    EXPECT_FLOAT_EQ (spec[9 + 9 * 3 + 1].def, 6000.0f); // point 4 Freq
    EXPECT_STREQ (spec[65].id, "widthBass");
    EXPECT_FLOAT_EQ (spec[69].def, -1.0f);
    EXPECT_STREQ (spec[70].unit, "ms");
    EXPECT_STREQ (spec[1].choices, "Smooth|Full|Cut");
}

TEST (MasterSpecs, SetReplacesNonFiniteClampsAndRoundsSwitches)
{
    struct Case
    {
        int row;
        float written, stored;
    };
    // A non-finite value falls back to the default, not to a bound: +Inf gives 450 on row 10,
    // although a large finite value gives 12000.
    const Case cases[] = {
        { 10, kNaN, 450.0f },     { 10, kInf, 450.0f },  { 10, -kInf, 450.0f },
        { 9, 7.0f, 1.0f },        { 9, 0.5f, 1.0f },     { 9, 0.49f, 0.0f }, { 9, -3.0f, 0.0f },
        { 10, 100000.0f, 12000.0f }, { 11, 0.0f, 0.3f }, { 2, 0.5f, 1.0f },  // a choice row rounds too
        { 59, 7.25f, 7.25f },
    };
    for (const auto& c : cases)
    {
        MasterSettings s (Halvard::masterSpecs());
        s.set (c.row, c.written);
        EXPECT_FLOAT_EQ (s[c.row], c.stored) << "row " << c.row << " given " << c.written;
    }
}

TEST (MasterSpecs, FreshSetHoldsDefaultsAtVersionOneAndEveryWriteMovesIt)
{
    MasterSettings s (Halvard::masterSpecs());
    EXPECT_EQ (s.version.load(), 1);
    for (int i = 0; i < Halvard::kNumMasterSpecs; ++i)
        EXPECT_EQ (s[i], Halvard::masterSpecs()[i].def) << i;
    // Writing an unchanged value still counts, so these two equal writes move version from 1 to 3.
    s.set (59, 3.0f);
    s.set (59, 3.0f);
    EXPECT_EQ (s.version.load(), 3);
}

TEST (MasterSpecs, TrackVolumeGainLaw)
{
    // From 0.5 up the gains fit 50 dB per unit: 0.75 gives 12.5 dB, or 4.217, and 1 gives 25 dB,
    // or 17.783.
    const std::pair<float, float> cases[] = {
        { -0.1f, 0.0f }, { 0.25f, 0.25f }, { 0.5f, 1.0f }, { 0.75f, 4.216965f }, { 1.0f, 17.78279f }, { 1.5f, 17.78279f },
    };
    for (auto [v, gain] : cases)
        EXPECT_NEAR (Halvard::trackVolumeGain (v), gain, gain * 1.0e-6f + 1.0e-7f) << v;
    EXPECT_EQ (Halvard::trackVolumeGain (kNaN), 0.0f);
}
