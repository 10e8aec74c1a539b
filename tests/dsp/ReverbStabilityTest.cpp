/*
 * Runs the reverb engine directly, without the node, to show that its feedback stays bounded and
 * dies away for nine voicings at 48 and 96 kHz. ringOut() excites a new engine with noise, feeds
 * it silence and gathers peak, window and RMS results in a Tail. One test uses the rest settings
 * and stops at the first quiet window; the other uses the longest decay and compares the first and
 * last second of the tail.
 */
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <string>
#include <vector>

using namespace TesselSpace;
using korvel::test::Noise;
using korvel::test::restSettings;

namespace
{
const int kVoicings[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8 };

struct Tail
{
    bool bounded = true;
    float firstSecondRms = 0.0f, lastSecondRms = 0.0f;
    // Stays at -1 if no window was quiet enough, which the first test treats as a failure.
    float quietAfter = -1.0f; // seconds into the tail when a 100 ms window fell below -100 dBFS
};

// One second of full-scale noise, then silence for tailSeconds.
Tail ringOut (const ReverbSettings& s, float rate, float tailSeconds, bool stopWhenQuiet)
{
    juce::ScopedNoDenormals noDenormals;
    auto engine = std::make_unique<Reverb>();
    engine->prepare (rate);
    engine->set (s, true);
    Noise noise;
    Tail t;
    float l, r;
    for (int n = 0; n < (int) rate; ++n)
    {
        engine->tick (noise.next(), noise.next(), l, r);
        // The comparison is negated so that NaN fails too: a plain test for >= 32 would be false
        // for NaN and let it through.
        if (! (std::abs (l) < 32.0f && std::abs (r) < 32.0f))
            t.bounded = false;
    }

    const int window = (int) (0.1f * rate);
    const int tail = (int) (tailSeconds * rate);
    double windowSum = 0.0, firstSum = 0.0, lastSum = 0.0;
    // An engine that already ran away during the noise skips the tail, leaving both RMS values at
    // 0 and quietAfter at -1.
    for (int n = 0; n < tail && t.bounded; ++n)
    {
        engine->tick (0.0f, 0.0f, l, r);
        if (! (std::abs (l) < 32.0f && std::abs (r) < 32.0f))
            t.bounded = false;
        const double e = 0.5 * ((double) l * l + (double) r * r);
        windowSum += e;
        if (n < (int) rate)
            firstSum += e;
        if (n >= tail - (int) rate)
            lastSum += e;
        if ((n + 1) % window == 0)
        {
            // The energy is averaged over 0.1 s, 4800 samples at 48 kHz, so a zero crossing cannot
            // pass for silence. If the third window is the first quiet one, n + 1 is 14400 and the
            // result is 0.3 s.
            if (t.quietAfter < 0.0f && std::sqrt (windowSum / window) < 1e-5)
            {
                t.quietAfter = (float) (n + 1) / rate;
                // Leaving early cuts lastSum short, so lastSecondRms has meaning only when
                // stopWhenQuiet is false.
                if (stopWhenQuiet)
                    break;
            }
            windowSum = 0.0;
        }
    }
    t.firstSecondRms = (float) std::sqrt (firstSum / rate);
    t.lastSecondRms = (float) std::sqrt (lastSum / rate);
    return t;
}
} // namespace

TEST (ReverbStability, RestSettingsDieAwayWithin30Seconds)
{
    for (float rate : { 48000.0f, 96000.0f })
        for (int v : kVoicings)
        {
            const auto t = ringOut (restSettings (v), rate, 30.0f, true);
            EXPECT_TRUE (t.bounded) << v << " at " << rate;
            EXPECT_GT (t.quietAfter, 0.0f) << v << " at " << rate;
        }
}

TEST (ReverbStability, LongestDecayStillFalls)
{
    for (float rate : { 48000.0f, 96000.0f })
        for (int v : kVoicings)
        {
            auto s = restSettings (v);
            s.size = 1.0f;
            s.decay = 1.0f;
            s.damp = 0.0f;
            const auto t = ringOut (s, rate, 10.0f, false);
            EXPECT_TRUE (t.bounded) << v << " at " << rate;
            EXPECT_LT (t.lastSecondRms, t.firstSecondRms) << v << " at " << rate;
        }
}
