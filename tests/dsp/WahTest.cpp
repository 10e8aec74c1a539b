/*
 * Measures the Wah effect from outside, by level for tones and by exact comparison for noise.
 * fresh() runs a signal through a newly prepared instance, so its results depend on input and
 * parameters alone, while process() keeps using the instance it is given and thus carries its
 * state along. The tests cover the fixed band-pass, the limits of the centre frequency, its
 * movement by envelope and LFO, and reset.
 */
#include "dsp/Wah.h"
#include "EffectRun.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>
#include <vector>

using korvel::graph::dsp::Wah;
using korvel::test::runBlocks;
using korvel::test::transportAt;

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Sensitivity, Rate, LFO Depth, Frequency, Q, Mix
using Params = std::array<float, 6>;

std::vector<float> sine (double hz, float amplitude, int n)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (2.0 * kPi * hz * i / 48000.0);
    return s;
}

std::vector<float> noise (int n, float amplitude)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> s ((size_t) n);
    for (auto& v : s)
        v = dist (rng);
    return s;
}

// Skipping the samples before from leaves out the settling of the filter; from must be below the
// size, or the division is by zero.
double rms (const std::vector<float>& s, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < s.size(); ++i)
        sum += (double) s[i] * s[i];
    return std::sqrt (sum / double (s.size() - from));
}

// The input is taken by value because the effect writes in place, so the caller's vector survives
// for comparison. Both channels get the same signal and the left one is returned.
std::vector<float> process (Wah& fx, std::vector<float> in, const Params& params)
{
    auto r = in;
    runBlocks (fx, in, r, transportAt (120.0, false), params.data());
    return in;
}

std::vector<float> fresh (const std::vector<float>& in, const Params& params)
{
    Wah fx;
    fx.prepare (48000.0, 512);
    return process (fx, in, params);
}
} // namespace

TEST (Wah, FixedBandPassAtFrequencyWhenNothingMovesIt)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { float q; double hz, db, tolerance; };
    // The centre passes at 0 dB. The Q parameter maps in a line to damping, 1.4 at 0 and 0.1 at 1,
    // so 0.6 gives 0.62. At 4 kHz the tan-warped frequency ratio is 10.23, and (10.23 - 1/10.23) /
    // 0.62 = 16.3, which is about -24.3 dB.
    const Case cases[] = {
        { 0.6f, 400.0, 0.0, 0.05 },
        { 0.6f, 4000.0, -24.3, 0.3 },
        { 1.0f, 4000.0, -40.1, 0.3 }, // damping 0.1: narrow
        { 0.0f, 4000.0, -17.3, 0.3 }, // damping 1.4: wide
    };
    for (const auto& c : cases)
    {
        const auto in = sine (c.hz, 0.5f, 96000);
        const auto out = fresh (in, { 0.0f, 1.0f, 0.0f, 400.0f, c.q, 1.0f });
        EXPECT_NEAR (20.0 * std::log10 (rms (out, 48000) / rms (in, 48000)), c.db, c.tolerance) << c.q << " " << c.hz;
    }
}

TEST (Wah, CentreIsHeldBetween80HzAndNearNyquist)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noise (9600, 0.5f);
    // Frequencies outside the range must give exactly the output of the limit itself; the upper
    // limit is 0.45 * 48000 = 21600 Hz.
    EXPECT_EQ (fresh (in, { 0.0f, 1.0f, 0.0f, 10.0f, 0.6f, 1.0f }), fresh (in, { 0.0f, 1.0f, 0.0f, 80.0f, 0.6f, 1.0f }));
    EXPECT_EQ (fresh (in, { 0.0f, 1.0f, 0.0f, 50000.0f, 0.6f, 1.0f }), fresh (in, { 0.0f, 1.0f, 0.0f, 21600.0f, 0.6f, 1.0f }));

    // A loud input at full Sensitivity pushes the centre far past Nyquist; it stays bounded.
    const auto loud = fresh (noise (48000, 8.0f), { 1.0f, 1.0f, 1.0f, 1500.0f, 1.0f, 1.0f });
    for (float v : loud)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) < 100.0f) << v;
}

TEST (Wah, EnvelopeAndLfoRaiseTheCentre)
{
    juce::ScopedNoDenormals noDenormals;
    // A 2 kHz tone well above the 400 Hz rest centre comes through louder once the follower
    // or the LFO lifts the band toward it.
    const auto in = sine (2000.0, 0.5f, 48000);
    const auto level = [&] (const Params& p) { return rms (fresh (in, p), 24000); };
    // Sensitivity and LFO Depth are both 0 here, giving the level of the resting band; the two
    // checks below then raise one of them at a time and ask for more than 6 dB of gain.
    const double still = level ({ 0.0f, 1.0f, 0.0f, 400.0f, 0.8f, 1.0f });
    EXPECT_GT (level ({ 0.5f, 1.0f, 0.0f, 400.0f, 0.8f, 1.0f }), 2.0 * still);
    EXPECT_GT (level ({ 0.0f, 1.0f, 1.0f, 400.0f, 0.8f, 1.0f }), 2.0 * still);
}

TEST (Wah, ResetIsAFreshStartAndMixZeroIsDry)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noise (9600, 0.5f);
    const Params params { 0.5f, 3.0f, 0.5f, 400.0f, 0.6f, 0.7f };
    Wah fx;
    fx.prepare (48000.0, 512);
    // The output is dropped; this pass just leaves filter, envelope and LFO state behind for
    // reset() to clear. Anything that survived would break the exact match with a new instance.
    process (fx, in, params);
    fx.reset();
    EXPECT_EQ (process (fx, in, params), fresh (in, params));

    EXPECT_EQ (fresh (in, { 0.5f, 3.0f, 0.5f, 400.0f, 0.6f, 0.0f }), in);
}
