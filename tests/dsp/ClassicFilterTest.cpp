/*
 * Feeds noise, impulses and silence through flt::Filter and compares the output with exact,
 * rebuilt or bounding values. State and coefficients live in the filter, so the helpers make a
 * fresh one per run to keep cases apart. The order is prepare, kind, reset, setParams, then one
 * process call a sample. Where the output alone says too little, the tests read the comb's delay
 * or the acid coefficients directly.
 */
#include "dsp/ClassicFilter.h"
#include "FilterProbe.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

using korvel::test::noiseSignal;

namespace
{
// The filter has no cutoff or resonance yet, so callers set them next. For kind 16 it matters that
// this is the first setParams after a reset: it lands at once, while later ones glide.
flt::Filter makeFilter (int kind, float sampleRate = 48000.0f)
{
    flt::Filter f;
    f.prepare (sampleRate);
    f.kind = kind;
    f.reset();
    return f;
}

std::vector<float> run (flt::Filter& f, const std::vector<float>& in)
{
    std::vector<float> out;
    out.reserve (in.size());
    for (float x : in)
        out.push_back (f.process (x));
    return out;
}

std::vector<float> runWith (int kind, float cutoff, float resonance, const std::vector<float>& in)
{
    auto f = makeFilter (kind);
    f.setParams (cutoff, resonance);
    return run (f, in);
}
} // namespace

TEST (ClassicFilter, OutOfRangeArgumentsWorkAsTheirBounds)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noiseSignal (600, 3, 0.5f);
    // 0.4655 of the sample rate, 22344 Hz here, is the highest cutoff the filter works with; the
    // lowest is 20 Hz.
    const float ceiling = 0.4655f * 48000.0f;
    struct Case { const char* what; float cutoff, resonance, sameCutoff, sameResonance; };
    const Case cases[] = {
        { "cutoff 0", 0.0f, 0.5f, 20.0f, 0.5f },
        { "cutoff -50", -50.0f, 0.5f, 20.0f, 0.5f },
        { "cutoff 1e6", 1.0e6f, 0.5f, ceiling, 0.5f },
        { "resonance -1", 1000.0f, -1.0f, 1000.0f, 0.0f },
        { "resonance 2", 1000.0f, 2.0f, 1000.0f, 1.0f },
    };
    // Compared without tolerance: an argument out of range must give the very same output as the
    // bound itself, in each kind.
    for (int kind = 0; kind < flt::Filter::numKinds; ++kind)
        for (const auto& c : cases)
            EXPECT_EQ (runWith (kind, c.cutoff, c.resonance, in), runWith (kind, c.sameCutoff, c.sameResonance, in))
                << c.what << ", kind " << kind;
}

TEST (ClassicFilter, KindOutsideTheTablePassesThroughAndKeepsCoefficients)
{
    const auto in = noiseSignal (256, 5);
    const auto reference = runWith (0, 1000.0f, 0.3f, in);
    for (int kind : { 17, -1 })
    {
        auto f = makeFilter (0);
        f.setParams (1000.0f, 0.3f);
        f.kind = kind;
        // Must change nothing while the kind is unknown. No setParams follows the switch back to
        // kind 0, so the last comparison holds only if the 1000 Hz coefficients survive both this
        // call and the reset.
        f.setParams (5000.0f, 0.9f);
        EXPECT_EQ (run (f, in), in) << kind;
        f.kind = 0;
        f.reset();
        EXPECT_EQ (run (f, in), reference) << kind;
    }
}

TEST (ClassicFilter, CombLengthAndDelay)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { float sampleRate, cutoff; int length; float delay; };
    // The delay is one period of the cutoff: 44100 / 1000 = 44.1 samples. The line's length goes
    // with the sample rate, not the cutoff: 20 Hz needs 2400 samples at 48 kHz, which fit in 4096,
    // but 4800 at 96 kHz, which need 8192.
    const Case cases[] = {
        { 44100.0f, 1000.0f, 4096, 44.1f },
        { 48000.0f, 20.0f, 4096, 2400.0f },
        { 96000.0f, 20.0f, 8192, 4800.0f },
        { 48000.0f, 1.0e6f, 4096, 2.1479f }, // ceiling 0.4655 fs
    };
    for (const auto& c : cases)
    {
        auto f = makeFilter (13, c.sampleRate);
        f.setParams (c.cutoff, 0.0f);
        EXPECT_EQ (f.combLength(), c.length) << c.sampleRate;
        EXPECT_NEAR (f.combDelaySamples(), c.delay, 1.0e-3f) << c.sampleRate << " " << c.cutoff;
    }
}

TEST (ClassicFilter, CombEchoesItsDampedInput)
{
    for (int kind : { 13, 14 })
    {
        auto f = makeFilter (kind);
        f.setParams (480.0f, 0.0f); // delay 100 samples, feedback +-0.3
        std::vector<float> in (201, 0.0f);
        in[0] = 0.01f;
        const auto y = run (f, in);
        const float sign = kind == 13 ? 1.0f : -1.0f;
        EXPECT_FLOAT_EQ (y[0], 0.005f);
        for (int i = 1; i < 100; ++i)
            EXPECT_EQ (y[(size_t) i], 0.0f) << i;
        // 0.5 output gain x 0.3 feedback x 0.007921, the first damped sample: the low-pass lets
        // 0.7921 of the 0.01 impulse through at once and 0.2079 of that one sample later. Kind 14
        // feeds back with the opposite sign.
        EXPECT_NEAR (y[100], sign * 0.0011881f, 1.0e-6f);
        // The damping low-pass keeps ringing after the echo.
        EXPECT_NEAR (y[101], sign * 0.5f * 0.3f * 0.007921f * 0.2079f, 2.0e-7f);
    }
}

TEST (ClassicFilter, AcidSnapsOnceThenGlidesOverSixteenSamples)
{
    juce::ScopedNoDenormals noDenormals;
    auto target = makeFilter (16);
    target.setParams (3000.0f, 0.7f);

    auto f = makeFilter (16);
    f.setParams (300.0f, 0.2f);
    auto first = makeFilter (16);
    first.setParams (300.0f, 0.2f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (f.acidCoefficients()[i], first.acidCoefficients()[i]);

    f.setParams (3000.0f, 0.7f);
    for (int n = 1; n <= 16; ++n)
    {
        // Silent input is enough, as each call moves the coefficients one step. They must still be
        // off target after 15 calls and on it after 16.
        f.process (0.0f);
        for (int i = 0; i < 4; ++i)
        {
            if (n < 16)
                EXPECT_NE (f.acidCoefficients()[i], target.acidCoefficients()[i]) << n;
            else
                EXPECT_NEAR (f.acidCoefficients()[i], target.acidCoefficients()[i], 1.0e-6f) << i;
        }
    }
    const float landed[4] = { f.acidCoefficients()[0], f.acidCoefficients()[1],
                              f.acidCoefficients()[2], f.acidCoefficients()[3] };
    f.process (0.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (f.acidCoefficients()[i], landed[i]);

    // A reset makes the next setParams snap again.
    f.reset();
    f.setParams (300.0f, 0.2f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (f.acidCoefficients()[i], first.acidCoefficients()[i]);
}

TEST (ClassicFilter, FormantFollowsTheVowelTable)
{
    juce::ScopedNoDenormals noDenormals;
    const float fs = 48000.0f;
    struct Case { const char* what; float cutoff, f1, f2, f3; };
    // The 9.966 octaves from 20 Hz to 20 kHz are split into four spans between five vowels; 1.5
    // spans up is about 267 Hz.
    const float mid = 20.0f * std::exp2 (1.5f * 9.966f / 4.0f); // row 1 (E), halfway to I
    const Case cases[] = {
        { "below 20 Hz: A", 5.0f, 800.0f, 1150.0f, 2900.0f },
        { "halfway from E to I", mid, 340.0f, 1975.0f, 2750.0f },
        { "20 kHz: O with 0.999 of U", 20000.0f, 450.0f - 125.0f * 0.999f, 800.0f - 100.0f * 0.999f,
          2830.0f - 300.0f * 0.999f },
    };
    const auto in = noiseSignal (512, 9, 0.5f);
    for (const auto& c : cases)
    {
        const float r = 0.4f;
        const float k = 0.35f - 0.3f * r;
        flt::Svf cells[3];
        const float freqs[3] = { c.f1, c.f2, c.f3 };
        const float peaks[3] = { 2.0f, 1.2f, 0.7f };
        for (int j = 0; j < 3; ++j)
            cells[j].set (std::tan (3.14159265358979f * freqs[j] / fs), k, 0.0f, peaks[j] * k, 0.0f);
        const auto out = runWith (12, c.cutoff, r, in);
        for (size_t i = 0; i < in.size(); ++i)
        {
            // The cells run side by side on the same input and are summed. Each keeps state, so it
            // has to be ticked exactly once a sample.
            const float expected = cells[0].tick (in[i]) + cells[1].tick (in[i]) + cells[2].tick (in[i]);
            ASSERT_NEAR (out[i], expected, 2.0e-4f) << c.what << " at " << i;
        }
    }
}

TEST (ClassicFilter, SaturatingKindsStayBoundedAtFullScale)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noiseSignal (48000, 11, 4.0f);
    struct Case { int kind; float bound; };
    // The ladder's soft-clipped input feeds unity-gain stages; Dirty LP's band state is held
    // within +-1/0.7; Acid clamps its resonator at +-64 before the DC blocker.
    const Case cases[] = { { 11, 1.0001f }, { 10, 4.0f }, { 16, 1000.0f } };
    for (const auto& c : cases)
        for (float cutoff : { 40.0f, 800.0f, 12000.0f })
        {
            const auto out = runWith (c.kind, cutoff, 1.0f, in);
            for (float y : out)
                ASSERT_TRUE (std::isfinite (y) && std::abs (y) <= c.bound) << c.kind << " " << cutoff << " " << y;
        }
}
