/*
 * Measures the reverb's tail and its parts: tuned values, decay time, the hold and quantiser of
 * the vintage stage, and the octave added by the shimmer. An engine is prepared first and then set
 * with true, which applies the settings at once. The tail tests feed one second of signal, then
 * silence, and analyse what rings on.
 */
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

using namespace TesselSpace;
using korvel::test::Noise;
using korvel::test::restSettings;

namespace
{
std::unique_ptr<Reverb> makeEngine (float rate, const ReverbSettings& s)
{
    auto r = std::make_unique<Reverb>();
    r->prepare (rate);
    r->set (s, true);
    return r;
}

// Hann-windowed magnitude of one frequency in a block.
double magnitudeAt (const std::vector<float>& x, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    const double n = (double) x.size();
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / n);
        const double ph = 2.0 * M_PI * hz * (double) i / rate;
        re += w * x[i] * std::cos (ph);
        im += w * x[i] * std::sin (ph);
    }
    // Left unscaled, since the caller divides the magnitude at one frequency by that at another.
    return std::sqrt (re * re + im * im);
}
} // namespace

TEST (ReverbNetwork, HallTuning)
{
    auto s = restSettings (1);
    s.size = 0.5f;
    auto engine = makeEngine (48000.0f, s);
    EXPECT_NEAR (engine->bodyValues().sizeScale, 1.05f, 1e-6);
    EXPECT_NEAR (engine->bodyValues().rt60, 2.683f, 1e-3);
    EXPECT_NEAR (engine->bodyValues().hfRatio, 0.445f, 1e-6);
    EXPECT_NEAR (engine->networkBody().lossA[0], 0.0493f, 2e-4);
}

// The tail below 200 Hz falls by 60 dB in the voicing's rt60, read off the Schroeder curve.
TEST (ReverbNetwork, LowTailFallsAtTheDecayTime)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { int voicing; float rt60; };
    for (const auto c : { Case { 1, 2.683f }, Case { 2, 0.612f }, Case { 4, 7.071f } })
    {
        const float rate = 48000.0f;
        auto engine = makeEngine (rate, restSettings (c.voicing));
        Biquad low1, low2;
        low1.setLowPass (200.0f, rate, 1.414f);
        low2.setLowPass (200.0f, rate, 1.414f);
        Noise noise;
        float l, r;
        for (int n = 0; n < (int) rate; ++n)
            engine->tick (noise.next(), noise.next(), l, r);

        // 2.5 decay times are about 150 dB of fall, so ending the tail here hardly bends the curve
        // down to -35 dB.
        const int length = (int) (2.5f * c.rt60 * rate);
        std::vector<double> energy ((size_t) length);
        for (int n = 0; n < length; ++n)
        {
            engine->tick (0.0f, 0.0f, l, r);
            const float y = low2.process (low1.process (l + r));
            energy[(size_t) n] = (double) y * y;
        }
        // Summing backwards turns energy[n] into all the energy still to come, a curve that never
        // rises, whereas the raw squares jitter.
        for (int n = length - 2; n >= 0; --n)
            energy[(size_t) n] += energy[(size_t) n + 1];

        auto timeAt = [&] (double db)
        {
            for (int n = 0; n < length; ++n)
                if (10.0 * std::log10 (energy[(size_t) n] / energy[0]) <= db)
                    return (double) n / rate;
            return -1.0;
        };
        const double t5 = timeAt (-5.0), t35 = timeAt (-35.0);
        ASSERT_GT (t5, 0.0);
        ASSERT_GT (t35, t5);
        // The span from -5 to -35 dB is half of 60 dB, so its time is doubled. The first 5 dB are
        // left out of the slope.
        const double rt = 2.0 * (t35 - t5);
        EXPECT_NEAR (rt, c.rt60, 0.1 * c.rt60) << "voicing " << c.voicing;
    }
}

TEST (ReverbVintage, HoldAndQuantiser)
{
    struct Case { float rate; int hold; };
    // The holds fit rate / 32000 rounded with halves up: 1.38 gives 1, 1.5 gives 2, 3 gives 3 and
    // 4.5 gives 5.
    for (const auto c : { Case { 44100.0f, 1 }, Case { 48000.0f, 2 }, Case { 96000.0f, 3 }, Case { 144000.0f, 5 } })
    {
        VintageStage v;
        v.prepare (c.rate);
        EXPECT_EQ (v.hold, c.hold) << c.rate;
    }

    struct Level { float in; float held; };
    const float q = 2508.0f / 2048.0f;
    // The values fit a quantiser working on the square root with 2048 steps per unit: 0.25 is code
    // 1024 and comes back exact, -2 would need code 2896 but stops at 2508, and 1e-8 rounds to
    // code 0.
    for (const auto c : { Level { 0.25f, 0.25f }, Level { -2.0f, -(q * q) }, Level { 1e-8f, 0.0f }, Level { -1e-8f, 0.0f } })
    {
        VintageStage v;
        v.prepare (48000.0f);
        for (int n = 0; n < 4800; ++n)
            v.process (c.in);
        EXPECT_EQ (v.held, c.held) << c.in;
    }
    EXPECT_NEAR (q * q, 1.49967f, 1e-5);
}

TEST (ReverbShimmer, FeedsTheOctaveAbove)
{
    juce::ScopedNoDenormals noDenormals;
    const float rate = 48000.0f;
    double ratio[2];
    int index = 0;
    for (int voicing : { 7, 1 })
    {
        auto engine = makeEngine (rate, restSettings (voicing));
        float l, r;
        for (int n = 0; n < (int) rate; ++n)
        {
            const float x = 0.5f * std::sin (2.0f * (float) M_PI * 440.0f * (float) n / rate);
            engine->tick (x, x, l, r);
        }
        std::vector<float> tail;
        for (int n = 0; n < (int) (1.5f * rate); ++n)
        {
            engine->tick (0.0f, 0.0f, l, r);
            // The first half second is dropped. The second that remains holds whole cycles of both
            // 440 and 880 Hz, and the Hann window keeps one from leaking much into the other.
            if (n >= (int) (0.5f * rate))
                tail.push_back (l);
        }
        ratio[index++] = magnitudeAt (tail, 880.0, rate) / magnitudeAt (tail, 440.0, rate);
    }
    EXPECT_GT (20.0 * std::log10 (ratio[0]), -20.0) << "shimmer";
    EXPECT_LT (20.0 * std::log10 (ratio[1]), -40.0) << "hall";
}
