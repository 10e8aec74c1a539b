/*
 * Runs the phaser over sines and noise and judges the output by level or bit for bit. process
 * feeds the same signal to both channels in blocks and returns the left one; fresh does so on a
 * newly prepared Phaser, which makes it the reference when leftover state is in question. At Depth
 * 0 the sweep stands still, so the frequency tests can rely on fixed phase shifts.
 */
#include "dsp/Phaser.h"
#include "EffectRun.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>
#include <vector>

using korvel::graph::dsp::Phaser;
using korvel::test::runBlocks;
using korvel::test::transportAt;

namespace
{
constexpr double kPi = 3.14159265358979323846;

std::vector<float> sine (double hz, int n)
{
    std::vector<float> s ((size_t) n);
    for (int i = 0; i < n; ++i)
        s[(size_t) i] = 0.5f * (float) std::sin (2.0 * kPi * hz * i / 48000.0);
    return s;
}

std::vector<float> noise (int n)
{
    std::mt19937 rng (4);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> s ((size_t) n);
    for (auto& v : s)
        v = dist (rng);
    return s;
}

double rms (const std::vector<float>& s, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < s.size(); ++i)
        sum += (double) s[i] * s[i];
    return std::sqrt (sum / double (s.size() - from));
}

// Rate, Depth, Feedback, Mix
std::vector<float> process (Phaser& fx, std::vector<float> in, std::array<float, 4> params)
{
    // The blocks are processed in place, so the right channel needs its own copy; its result is
    // dropped.
    auto r = in;
    runBlocks (fx, in, r, transportAt (120.0, false), params.data());
    return in;
}

std::vector<float> fresh (const std::vector<float>& in, std::array<float, 4> params)
{
    Phaser fx;
    fx.prepare (48000.0, 512);
    return process (fx, in, params);
}
} // namespace

TEST (Phaser, MixZeroPassesBitExact)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noise (4800);
    EXPECT_EQ (fresh (in, { 1.6f, 0.8f, 0.5f, 0.0f }), in);
}

TEST (Phaser, WetChainAloneIsAnAllPass)
{
    juce::ScopedNoDenormals noDenormals;
    for (double hz : { 50.0, 200.0, 1000.0, 6000.0, 15000.0 })
    {
        const auto in = sine (hz, 96000);
        const auto out = fresh (in, { 1.6f, 0.0f, 0.0f, 1.0f });
        // An all-pass shifts phase, so levels are compared instead of samples. The first of the
        // two seconds is left out as settling time.
        EXPECT_NEAR (20.0 * std::log10 (rms (out, 48000) / rms (in, 48000)), 0.0, 0.01) << hz;
    }
}

TEST (Phaser, HalfMixNotchesWhereTheChainTurnsHalfACycle)
{
    juce::ScopedNoDenormals noDenormals;
    // Depth 0 holds the corner at 200 Hz, where the four stages turn a whole cycle; they turn
    // half a cycle at 200 tan (22.5 deg) and one and a half at 200 tan (67.5 deg).
    struct Case { double hz, minDb, maxDb; };
    // One first-order stage at 200 Hz shifts by 2 atan(f / 200) and four by 8 atan(f / 200): 180
    // degrees near 82.85 Hz cancels the dry signal, 360 at 200 Hz adds to it. The 3.01 dB peak
    // fits equal-power weights at half mix, 0.7071 + 0.7071 = 1.414.
    const Case cases[] = { { 82.85, -300.0, -40.0 }, { 482.71, -300.0, -40.0 }, { 200.0, 3.0, 3.02 } };
    for (const auto& c : cases)
    {
        const auto in = sine (c.hz, 96000);
        const auto out = fresh (in, { 1.6f, 0.0f, 0.0f, 0.5f });
        const double db = 20.0 * std::log10 (rms (out, 48000) / rms (in, 48000));
        EXPECT_GE (db, c.minDb) << c.hz;
        EXPECT_LE (db, c.maxDb) << c.hz;
    }
}

TEST (Phaser, OutOfRangeParametersActAsTheirLimits)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noise (9600);
    struct Case { std::array<float, 4> given, limit; };
    // The limits pinned here are Rate 0.05 to 4, Depth at most 1, Feedback 0 to 0.9 and Mix at
    // least 0.
    const Case cases[] = {
        { { 10.0f, 0.8f, 0.5f, 0.5f }, { 4.0f, 0.8f, 0.5f, 0.5f } },
        { { 0.0f, 0.8f, 0.5f, 0.5f }, { 0.05f, 0.8f, 0.5f, 0.5f } },
        { { 1.6f, 3.0f, 0.5f, 0.5f }, { 1.6f, 1.0f, 0.5f, 0.5f } },
        { { 1.6f, 0.8f, 2.0f, 0.5f }, { 1.6f, 0.8f, 0.9f, 0.5f } },
        { { 1.6f, 0.8f, -1.0f, 0.5f }, { 1.6f, 0.8f, 0.0f, 0.5f } },
        { { 1.6f, 0.8f, 0.5f, -0.5f }, { 1.6f, 0.8f, 0.5f, 0.0f } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (fresh (in, c.given), fresh (in, c.limit)) << c.given[0] << " " << c.given[1] << " " << c.given[2] << " " << c.given[3];

    // Mix above 1 is the wet chain with a vanishing dry part.
    const auto over = fresh (in, { 1.6f, 0.8f, 0.5f, 3.0f });
    const auto wet = fresh (in, { 1.6f, 0.8f, 0.5f, 1.0f });
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR (over[i], wet[i], 1.0e-6f) << i;
}

TEST (Phaser, ResetClearsTheStagesButTheLfoRunsOn)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noise (4800);
    const std::array<float, 4> params { 1.6f, 0.8f, 0.5f, 0.5f };
    Phaser fx;
    fx.prepare (48000.0, 512);
    // 4800 samples at 1.6 Hz move the LFO by 0.16 of a turn, so the run after the reset begins at
    // another point of the sweep than a fresh one.
    process (fx, in, params);
    fx.reset();
    const auto afterReset = process (fx, in, params);
    EXPECT_NE (afterReset, fresh (in, params));

    // At Depth 0 the LFO has no effect, so reset is then as good as a fresh start.
    const std::array<float, 4> still { 1.6f, 0.0f, 0.5f, 0.5f };
    process (fx, in, still);
    fx.reset();
    EXPECT_EQ (process (fx, in, still), fresh (in, still));

    // prepare zeroes the phase again.
    fx.prepare (48000.0, 512);
    EXPECT_EQ (process (fx, in, params), fresh (in, params));
}
