/*
 * Runs impulses, noise and tones through Delay and checks when echoes appear, how loud they are
 * and on which side. runBlocks works in place on left and right, so a test that needs the input
 * later copies it first. The line and the mix keep their state between calls, and several tests
 * rely on that by changing parameters halfway on the same object. Synced times follow from the
 * transport's tempo at 48 kHz.
 */
#include "dsp/Delay.h"
#include "EffectRun.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

using korvel::graph::dsp::Delay;
using korvel::test::runBlocks;
using korvel::test::transportAt;

namespace
{
// Sync, Time note, Time ms, Feedback, Tone, Mix
std::array<float, 6> delayParams (float mix, float note = 6.0f, float feedback = 0.35f)
{
    return { 1.0f, note, 375.0f, feedback, 6000.0f, mix };
}

struct Stereo
{
    std::vector<float> l, r;
    explicit Stereo (size_t n) : l (n, 0.0f), r (n, 0.0f) {}
};

Stereo impulse (size_t n)
{
    Stereo s (n);
    s.l[0] = s.r[0] = 1.0f;
    return s;
}

// Looks for anything but exact zero, so even the faintest leak counts; -1 means silence to the
// end. Callers start at 1 to skip the dry impulse.
int firstNonZero (const std::vector<float>& v, size_t from)
{
    for (size_t i = from; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return (int) i;
    return -1;
}
} // namespace

TEST (Delay, PingPongImpulseResponse)
{
    juce::ScopedNoDenormals noDenormals;
    Delay delay;
    delay.prepare (48000.0, 512);
    auto s = impulse (36100);
    const auto params = delayParams (1.0f);
    runBlocks (delay, s.l, s.r, transportAt (120.0, true), params.data());

    EXPECT_EQ (s.l[0], 1.0f);
    EXPECT_EQ (s.r[0], 1.0f);
    EXPECT_EQ (firstNonZero (s.l, 1), 18000); // "1/8 dotted" at 120 BPM: 0.375 s
    EXPECT_EQ (firstNonZero (s.r, 1), 18000);
    // The first echo leans to the left about 5 to 1, the second, one delay later, to the right by
    // the same ratio.
    EXPECT_NEAR (s.l[18000], 0.4171f, 1.0e-4f);
    EXPECT_NEAR (s.r[18000], 0.0834f, 1.0e-4f);
    EXPECT_NEAR (s.r[36000], 0.2237f, 1.0e-4f);
    EXPECT_NEAR (s.l[36000], 0.0447f, 1.0e-4f);
}

TEST (Delay, MixZeroFromTheStartWritesNothing)
{
    juce::ScopedNoDenormals noDenormals;
    Delay delay;
    delay.prepare (48000.0, 512);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    Stereo s (48000);
    for (size_t i = 0; i < s.l.size(); ++i)
        s.l[i] = s.r[i] = dist (rng);
    const auto in = s.l;
    const auto resting = delayParams (0.0f);
    runBlocks (delay, s.l, s.r, transportAt (120.0, true), resting.data());
    EXPECT_EQ (s.l, in);
    EXPECT_EQ (s.r, in);

    // Silence with the mix open on the same Delay: noise written into the line during the resting
    // phase would come out within these 96000 samples, over five times the 18000-sample delay.
    Stereo silence (96000);
    const auto open = delayParams (1.0f);
    runBlocks (delay, silence.l, silence.r, transportAt (120.0, true), open.data());
    EXPECT_EQ (firstNonZero (silence.l, 0), -1);
    EXPECT_EQ (firstNonZero (silence.r, 0), -1);
}

TEST (Delay, RestKeepsTheEchoesForOneLineLength)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { int restSamples; bool echoes; };
    const Case cases[] = { { 100000, true }, { 330000, false } };
    for (const auto& c : cases)
    {
        Delay delay;
        delay.prepare (48000.0, 512);
        auto t = transportAt (120.0, true);
        const auto open = delayParams (1.0f, 0.0f, 0.0f); // "1 bar": 96000 samples
        const auto closed = delayParams (0.0f, 0.0f, 0.0f);

        float one[2] = { 1.0f, 1.0f };
        delay.process (one, one + 1, 1, nullptr, nullptr, t, open.data());
        Stereo fading (4000); // until the mix has settled at 0
        runBlocks (delay, fading.l, fading.r, t, closed.data());
        // Feedback is 0, so there is a single echo, 96000 samples after the impulse. The fade and
        // the shorter rest already take 104000, so that echo is still to come only if the line
        // stands still while the mix rests. The longer rest exceeds the 312001 samples the line
        // can delay, and by then the echo must be gone.
        Stereo rest ((size_t) c.restSamples);
        runBlocks (delay, rest.l, rest.r, t, closed.data());

        Stereo after (100000);
        runBlocks (delay, after.l, after.r, t, open.data());
        EXPECT_EQ (firstNonZero (after.l, 0) >= 0, c.echoes) << c.restSamples;
    }
}

TEST (Delay, LongNotesAreCutToTheLine)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { double bpm; int firstEcho; };
    // One bar is 6 s at 40 BPM, 288000 samples, which fits. At 20 BPM it is 12 s, 576000 samples,
    // and the delay stops at its maximum of 312001.
    const Case cases[] = { { 40.0, 288000 }, { 20.0, 312001 } };
    for (const auto& c : cases)
    {
        Delay delay;
        delay.prepare (48000.0, 512);
        auto s = impulse (312100);
        const auto params = delayParams (1.0f, 0.0f);
        runBlocks (delay, s.l, s.r, transportAt (c.bpm, true), params.data());
        EXPECT_EQ (firstNonZero (s.l, 1), c.firstEcho) << c.bpm;
    }
}

TEST (Delay, FullFeedbackStaysBounded)
{
    juce::ScopedNoDenormals noDenormals;
    Delay delay;
    delay.prepare (48000.0, 512);
    Stereo s (20 * 48000);
    // A square wave that flips every 200 samples. The delay below is 3000 samples, so these 20 s
    // hold 320 round trips.
    for (size_t i = 0; i < s.l.size(); ++i)
        s.l[i] = s.r[i] = (i / 200) % 2 == 0 ? 2.0f : -2.0f;
    const auto params = delayParams (1.0f, 13.0f, 0.95f); // "1/32": many round trips
    runBlocks (delay, s.l, s.r, transportAt (120.0, true), params.data());
    for (size_t i = 0; i < s.l.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (s.l[i]) && std::isfinite (s.r[i])) << i;
        ASSERT_LT (std::abs (s.l[i]), 6.0f) << i;
        ASSERT_LT (std::abs (s.r[i]), 6.0f) << i;
    }
}

TEST (Delay, ReadJustBelowZeroStaysInsideTheLine)
{
    juce::ScopedNoDenormals noDenormals;
    // 119.99997 BPM "1/8 dotted" is 18000.0039 samples: at write index 18000 the read
    // position is -0.0039, which plus the line length rounds to the length in float.
    Delay delay;
    delay.prepare (48000.0, 512);
    auto s = impulse (18600);
    const auto params = delayParams (1.0f);
    runBlocks (delay, s.l, s.r, transportAt (119.99997, true), params.data());
    for (size_t i = 0; i < s.l.size(); ++i)
        ASSERT_TRUE (std::isfinite (s.l[i]) && std::isfinite (s.r[i])) << i;
    // The delay is slightly over 18000 samples, so the level here can differ a little from the
    // 0.4171 of the exact case; hence 3e-3 instead of 1e-4.
    EXPECT_NEAR (s.l[18000], 0.4171f, 3.0e-3f);
}

TEST (Delay, TimeChangesMoveTheEchoSmoothly)
{
    juce::ScopedNoDenormals noDenormals;
    // A steady tone through the line, then the time changes: with Sync on over a 30 ms
    // crossfade, with Sync off over a 60 ms glide. Neither may click.
    struct Case { float sync; };
    for (const auto c : { Case { 1.0f }, Case { 0.0f } })
    {
        Delay delay;
        delay.prepare (48000.0, 512);
        auto t = transportAt (120.0, true);
        std::array<float, 6> params { c.sync, 6.0f, 375.0f, 0.0f, 18000.0f, 1.0f };
        Stereo s (96000);
        for (size_t i = 0; i < s.l.size(); ++i)
            s.l[i] = s.r[i] = 0.5f * std::sin (0.01f * (float) i);
        auto in = s.l;
        runBlocks (delay, s.l, s.r, t, params.data());
        // Both time settings go from 18000 to 12000 samples, so either value of Sync sees the same
        // change.
        params[1] = 8.0f;     // "1/8"
        params[2] = 250.0f;
        Stereo s2 (24000);
        for (size_t i = 0; i < s2.l.size(); ++i)
            s2.l[i] = s2.r[i] = 0.5f * std::sin (0.01f * (float) (i + 96000));
        auto in2 = s2.l;
        runBlocks (delay, s2.l, s2.r, t, params.data());
        float largestJump = 0.0f;
        for (size_t i = 1; i < s2.l.size(); ++i)
        {
            // Subtracting the input leaves the echo alone. The tone itself moves at most 0.5 x
            // 0.01 = 0.005 a sample, so the limit of 0.02 leaves room for a glide that reads
            // faster, but not for a jump.
            const float echo = s2.l[i] - in2[i], before = s2.l[i - 1] - in2[i - 1];
            largestJump = std::max (largestJump, std::abs (echo - before));
        }
        EXPECT_LT (largestJump, 0.02f) << c.sync;
    }
}
