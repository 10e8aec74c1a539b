/*
 * Checks the step gate on its step position and on its gain. The position tests feed process
 * directly with chosen transports and read the step afterwards. The gain tests use constant or
 * noise input, so that output divided by input gives the gain at a sample. Time constants are
 * checked against exponentials worked out by hand.
 */
#include "dsp/Gate.h"
#include "EffectRun.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

using korvel::graph::dsp::Gate;
using korvel::test::runBlocks;
using korvel::test::transportAt;

namespace
{
// Depth, Rate, Attack ms, Release ms, Steps
std::array<float, 5> gateParams (float depth, float mask, float rate = 12.0f)
{
    // The array order is the one process reads. The mask holds one bit per step in a float, which
    // is exact up to 65535, all 16 steps open.
    return { depth, rate, 2.0f, 30.0f, mask };
}

std::vector<float> noise (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> v ((size_t) n);
    for (auto& s : v)
        s = dist (rng);
    return v;
}
} // namespace

TEST (Gate, StepFollowsTheTransport)
{
    juce::ScopedNoDenormals noDenormals;
    struct Block { double ppq; bool playing; int n; };
    struct Case { const char* what; float rate; std::vector<Block> blocks; int step; };
    // Rate 12 has four steps per quarter, 6000 samples each at 120 bpm. Position -0.1 is step
    // -0.4, which must round down to -1 and wrap to 15. After stopping, 48000 samples add 8 steps
    // to 4.085, giving 12, and the stopped block's own position is ignored. At rate 15, quarter
    // 1e9 + 0.25 is step 8e9 + 2, beyond 32-bit integers, and wraps to 2.
    const Case cases[] = {
        { "playing at quarter note 1", 12.0f, { { 1.0, true, 512 } }, 4 },
        { "playing at quarter note 4", 12.0f, { { 4.0, true, 512 } }, 0 },
        { "negative position wraps", 12.0f, { { -0.1, true, 512 } }, 15 },
        { "empty block while playing", 12.0f, { { 1.0, true, 0 } }, 4 },
        { "stopping runs on from the play position", 12.0f, { { 1.0, true, 512 }, { 0.0, false, 48000 } }, 12 },
        { "long song position at 1/32", 15.0f, { { 1.0e9 + 0.25, true, 512 } }, 2 },
        { "stopped from reset", 12.0f, { { 0.0, false, 3 * 6000 + 100 } }, 3 },
    };

    for (const auto& c : cases)
    {
        Gate gate;
        // The block limit of 48000 covers the longest block in the table.
        gate.prepare (48000.0, 48000);
        const auto params = gateParams (1.0f, 48059.0f, c.rate);
        for (const auto& b : c.blocks)
        {
            std::vector<float> l ((size_t) b.n, 0.5f), r ((size_t) b.n, 0.5f);
            auto t = transportAt (120.0, b.playing, b.ppq);
            gate.process (l.data(), r.data(), b.n, nullptr, nullptr, t, params.data());
        }
        EXPECT_EQ (gate.currentStep(), c.step) << c.what;
        EXPECT_EQ (gate.display.load(), static_cast<float> (c.step)) << c.what;
    }
}

TEST (Gate, PassesUnchangedWhenItCannotClose)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { float depth, mask; bool playing; };
    const Case cases[] = {
        { 0.0f, 0.0f, true }, { 0.0f, 48059.0f, false }, { 0.0f, 65535.0f, true },
        { 1.0f, 65535.0f, true }, { 1.0f, 65535.0f, false },
    };
    for (const auto& c : cases)
    {
        Gate gate;
        gate.prepare (48000.0, 512);
        const auto in = noise (48000, 7);
        auto l = in, r = in;
        const auto params = gateParams (c.depth, c.mask);
        // Starting at 0.3 puts step edges inside the blocks. One second spans eight steps, and the
        // gain must be exactly 1 across them all, since the comparison allows no tolerance.
        runBlocks (gate, l, r, transportAt (120.0, c.playing, 0.3), params.data());
        EXPECT_EQ (l, in) << c.depth << " " << c.mask;
        EXPECT_EQ (r, in) << c.depth << " " << c.mask;
    }
}

TEST (Gate, ClosedMaskFadesWithReleaseAndDepthSmoothing)
{
    juce::ScopedNoDenormals noDenormals;
    Gate gate;
    gate.prepare (48000.0, 2048);
    gate.reset();
    std::vector<float> l (1440, 1.0f), r (1440, 1.0f);
    const auto params = gateParams (1.0f, 0.0f);
    runBlocks (gate, l, r, transportAt (120.0, true), params.data(), 1440);

    // Release 30 ms = 1440 samples = one time constant; depth 20 ms = 960 samples.
    const double expected = 1.0 - (1.0 - std::exp (-1.0)) * (1.0 - std::exp (-1.5));
    EXPECT_NEAR (l.back(), expected, 2.0e-3);
    EXPECT_NEAR (r.back(), expected, 2.0e-3);
}

TEST (Gate, TimesShorterThanASampleGlideByExpMinusOne)
{
    juce::ScopedNoDenormals noDenormals;
    Gate gate;
    gate.prepare (48000.0, 1 << 17);
    auto t = transportAt (120.0, false);

    // Let the depth settle to 1 with every step open.
    std::vector<float> l (100000, 1.0f), r (100000, 1.0f);
    // 0.01 ms is 0.48 of a sample. The 100000 samples span over 100 depth time constants.
    std::array<float, 5> params { 1.0f, 12.0f, 0.01f, 0.01f, 65535.0f };
    gate.process (l.data(), r.data(), (int) l.size(), nullptr, nullptr, t, params.data());

    const float e = std::exp (-1.0f);
    // The two floats serve as a one-sample left and right channel.
    float one[2] = { 1.0f, 1.0f };
    params[4] = 0.0f; // close: the level drops from 1 to exp (-1)
    gate.process (one, one + 1, 1, nullptr, nullptr, t, params.data());
    EXPECT_NEAR (one[0], e, 1.0e-4f); // the float depth smoother stops a few 1e-5 short of 1

    float again[2] = { 1.0f, 1.0f };
    params[4] = 65535.0f; // open again: exp (-1) of the way left
    gate.process (again, again + 1, 1, nullptr, nullptr, t, params.data());
    // The level climbs from 0.368 by 0.632 of the remaining 0.632, to about 0.768.
    EXPECT_NEAR (again[0], e + (1.0f - e) * (1.0f - e), 1.0e-4f);
}
