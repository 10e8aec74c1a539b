/*
 * Checks the Saturator against closed-form gains and fixed curve values: a clean path at Drive 0,
 * the static curve of the modes, the glide of the gains within a block, and a mode switch without
 * a spike. satParams() builds the parameter array with Tone at 0 and Mix at 1, and run() processes
 * both channels in place as one block. The gains and the previous input sample carry over between
 * blocks until reset(), so the glide and mode tests depend on the order of their calls.
 */
#include "dsp/Saturator.h"
#include "EffectRun.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

using korvel::graph::dsp::Saturator;
using korvel::test::transportAt;

namespace
{
enum { tape, tube, fuzz, clip };

// Mode, Drive, Tone, Mix, Output dB
std::array<float, 5> satParams (int mode, float drive, float outDb = 0.0f)
{
    return { (float) mode, drive, 0.0f, 1.0f, outDb };
}

// The length comes from the left channel, so the right one must be at least as long, and it should
// not exceed the block size given to prepare().
void run (Saturator& sat, std::vector<float>& l, std::vector<float>& r, const float* params)
{
    sat.process (l.data(), r.data(), (int) l.size(), nullptr, nullptr, transportAt (120.0, false), params);
}
} // namespace

TEST (Saturator, DriveZeroIsTheOutputGainAlone)
{
    juce::ScopedNoDenormals noDenormals;
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> dist (-2.0f, 2.0f);
    std::vector<float> in (512);
    for (auto& s : in)
        s = dist (rng);
    for (int mode : { tape, tube, fuzz, clip })
        for (float outDb : { -24.0f, 0.0f, 12.0f })
        {
            Saturator sat;
            sat.prepare (48000.0, 512);
            auto l = in, r = in;
            const auto params = satParams (mode, 0.0f, outDb);
            run (sat, l, r, params.data());
            // Inputs reach 2 in magnitude, so shaping left active at Drive 0 would show. At 12 dB
            // the gain is about 3.98, and it must apply from the first sample, without a glide.
            const float gain = std::pow (10.0f, outDb / 20.0f);
            for (size_t i = 0; i < in.size(); ++i)
            {
                ASSERT_FLOAT_EQ (l[i], in[i] * gain) << mode << " " << outDb;
                ASSERT_FLOAT_EQ (r[i], in[i] * gain) << mode << " " << outDb;
            }
        }
}

TEST (Saturator, ConstantInputSettlesOnTheStaticCurve)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { int mode; float drive, input, output; };
    // The outputs follow from pre gain 10^(1.5 * drive) and post gain pre^-0.85. For Clip at 0.1
    // the pre gain is 1.41254, so an input of 2 clips to 1 and leaves the post gain, 0.74559. At
    // Drive 0.05 the shaped value 0.102624 is mixed half and half with the dry 0.1, giving
    // 0.101312. The two Tube rows show its asymmetry: the negative side settles 1.25 times higher.
    const Case cases[] = {
        { clip, 0.1f, 2.0f, 0.74559f },
        { tape, 1.0f, 0.1f, 0.052899f },
        { tube, 1.0f, -1.0f, -0.066361f },
        { tube, 1.0f, 1.0f, 0.053088f },
        { fuzz, 0.5f, 0.1f, 0.158478f },
        { clip, 0.05f, 0.1f, 0.101312f }, // wet amount 0.5
    };
    for (const auto& c : cases)
    {
        Saturator sat;
        sat.prepare (48000.0, 512);
        std::vector<float> l (512, c.input), r (512, c.input);
        const auto params = satParams (c.mode, c.drive);
        run (sat, l, r, params.data());
        EXPECT_NEAR (l[400], c.output, 2.0e-5f) << c.mode << " " << c.drive << " " << c.input;
        EXPECT_NEAR (r[400], c.output, 2.0e-5f) << c.mode << " " << c.drive << " " << c.input;
    }
}

TEST (Saturator, DriveGlidesAcrossTheBlockButNotAfterReset)
{
    juce::ScopedNoDenormals noDenormals;
    // In Clip mode a small input stays on the linear part, where each output sample is
    // postGain * (u + previous u) / 2.
    const float x = 0.001f;
    const int n = 256;
    Saturator sat;
    sat.prepare (48000.0, n);
    std::vector<float> l ((size_t) n, x), r ((size_t) n, x);
    // A block at Drive 0 first leaves both gains at 1, the starting point of the glide checked
    // below.
    const auto dry = satParams (clip, 0.0f);
    run (sat, l, r, dry.data());

    const auto driven = satParams (clip, 1.0f);
    std::fill (l.begin(), l.end(), x);
    run (sat, l, r, driven.data());
    const float preTarget = std::pow (10.0f, 1.5f), postTarget = std::pow (preTarget, -0.85f);
    // The gains move in a straight line and land on their targets at the last sample: j = 255
    // gives (255 + 1) / 256 = 1. The checks start at j = 1 because the expected value also needs
    // the pre gain of the sample before.
    auto pre = [&] (int j) { return 1.0f + (preTarget - 1.0f) * (float) (j + 1) / n; };
    auto post = [&] (int j) { return 1.0f + (postTarget - 1.0f) * (float) (j + 1) / n; };
    for (int j : { 1, n / 4, n / 2, n - 1 })
    {
        const float expected = post (j) * 0.5f * (pre (j) + pre (j - 1)) * x;
        EXPECT_NEAR (l[(size_t) j], expected, 1.0e-6f) << j;
    }

    // After a reset there is no old gain to glide from, so the next block runs at the targets
    // throughout: 31.623 * 0.053088 * 0.001 is about 0.001679. Sample 0 is left out because its
    // previous input is the cleared state.
    sat.reset();
    std::fill (l.begin(), l.end(), x);
    std::fill (r.begin(), r.end(), x);
    run (sat, l, r, driven.data());
    for (int j : { 1, n / 2, n - 1 })
        EXPECT_NEAR (l[(size_t) j], preTarget * postTarget * x, 1.0e-7f) << j;
}

TEST (Saturator, ModeChangeGivesNoSpike)
{
    juce::ScopedNoDenormals noDenormals;
    // A slowly rising input at Drive 1: the old shaper's integral would turn the first
    // sample after the switch into about -335.
    Saturator sat;
    sat.prepare (48000.0, 512);
    std::vector<float> l (1024), r (1024);
    // The slope has to be tiny: at a pre gain of 31.6 the shaper input moves by about 0.0003 per
    // sample, and dividing a mismatch of integrals by so small a step is what makes a spike.
    for (size_t j = 0; j < l.size(); ++j)
        l[j] = r[j] = 0.5f + 1.0e-5f * (float) j;
    std::vector<float> l1 (l.begin(), l.begin() + 512), r1 (r.begin(), r.begin() + 512);
    std::vector<float> l2 (l.begin() + 512, l.end()), r2 (r.begin() + 512, r.end());
    const auto tapeParams = satParams (tape, 1.0f);
    const auto fuzzParams = satParams (fuzz, 1.0f);
    run (sat, l1, r1, tapeParams.data());
    run (sat, l2, r2, fuzzParams.data());
    for (const auto* v : { &l1, &r1, &l2, &r2 })
        for (float s : *v)
            ASSERT_LE (std::abs (s), 1.0f);
    // The bound of 1 would also accept silence, so the first sample after the switch is pinned to
    // its value as well.
    EXPECT_NEAR (l2[0], 0.045f, 1.0e-3f);
}
