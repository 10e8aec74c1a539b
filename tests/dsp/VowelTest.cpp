/*
 * Checks the Vowel effect through its audio output and the column position it publishes in
 * display. The position advances with the transport or with the samples processed and is counted
 * in columns from 0, while the column values choose the vowels. Parameter helpers fix the Rate at
 * a quarter note, so at 120 BPM and 48 kHz one column lasts 24000 samples. Tests either compare
 * the position with hand-worked values or compare two instances fed with the same noise.
 */
#include "dsp/Vowel.h"
#include "EffectRun.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

using korvel::graph::dsp::Vowel;
using korvel::test::runBlocks;
using korvel::test::transportAt;

namespace
{
enum { loop, pingPong, once };

// Vowel, Resonance, Rate, Mode, Column 1..8
std::array<float, 12> vowelParams (float mix, int mode)
{
    return { mix, 0.5f, 6.0f, (float) mode, 0, 1, 2, 3, 4, 3, 2, 1 };
}

// With the eight columns equal, the vowel no longer depends on the position, so a test can look at
// the column value alone.
std::array<float, 12> everyColumn (float column)
{
    auto p = vowelParams (1.0f, loop);
    std::fill (p.begin() + 4, p.end(), column);
    return p;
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

TEST (Vowel, RestingPassesBitExactWhileThePositionMoves)
{
    juce::ScopedNoDenormals noDenormals;
    Vowel vowel;
    vowel.prepare (48000.0, 512);
    const auto in = noise (48000, 3);
    auto l = in, r = in;
    const auto params = vowelParams (0.0f, loop);
    runBlocks (vowel, l, r, transportAt (120.0, false), params.data());
    EXPECT_EQ (l, in);
    EXPECT_EQ (r, in);
    // One second at 120 BPM is two quarter-note divisions.
    EXPECT_NEAR (vowel.display.load(), 2.0f, 1.0e-4f);
}

TEST (Vowel, DisplayPositionPerMode)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { const char* what; int mode; float mix; bool playing; double ppq; int n; float position; };
    // Loop mode wraps at 8, so 8.5 shows 0.5, and between 7 and 8 it glides from the last column
    // to the first. Ping-pong turns at 7 and repeats after 14, so 9.2 shows 14 - 9.2 = 4.8. A
    // block of 2400 samples is 0.1 of a quarter note, which takes 7.8 to 7.9.
    const Case cases[] = {
        { "loop glides from column 8", loop, 1.0f, true, 7.8, 0, 7.8f },
        { "loop wraps at 8", loop, 1.0f, true, 8.5, 0, 0.5f },
        { "loop before the song start", loop, 1.0f, true, -2.0, 0, 0.0f },
        { "ping-pong folds back", pingPong, 1.0f, true, 9.2, 0, 4.8f },
        { "loop shows the block's end", loop, 1.0f, true, 7.8, 2400, 7.9f },
        { "resting shows the block's start", loop, 0.0f, true, 7.8, 2400, 7.8f },
    };
    for (const auto& c : cases)
    {
        Vowel vowel;
        vowel.prepare (48000.0, 4096);
        // One spare sample keeps the buffers non-empty, so data() is a valid pointer even for the
        // cases with a length of 0.
        std::vector<float> l ((size_t) c.n + 1, 0.0f), r ((size_t) c.n + 1, 0.0f);
        const auto params = vowelParams (c.mix, c.mode);
        vowel.process (l.data(), r.data(), c.n, nullptr, nullptr, transportAt (120.0, c.playing, c.ppq),
                       params.data());
        EXPECT_NEAR (vowel.display.load(), c.position, 1.0e-5f) << c.what;
    }
}

TEST (Vowel, OncePlaysTheColumnsAfterANoteOnAndHoldsTheLast)
{
    juce::ScopedNoDenormals noDenormals;
    Vowel vowel;
    vowel.prepare (48000.0, 512);
    const auto params = vowelParams (1.0f, once);
    std::vector<float> l (48000, 0.0f), r (48000, 0.0f);
    runBlocks (vowel, l, r, transportAt (120.0, true), params.data());
    EXPECT_NEAR (vowel.display.load(), 2.0f, 1.0e-4f);

    vowel.noteOn();
    // This is 8.2 columns long, enough to run past the last one, so the position must rest on 7
    // exactly instead of wrapping.
    std::vector<float> l2 (8 * 24000 + 4800, 0.0f), r2 = l2;
    runBlocks (vowel, l2, r2, transportAt (120.0, true), params.data());
    EXPECT_EQ (vowel.display.load(), 7.0f);

    vowel.noteOn();
    std::vector<float> l3 (36000, 0.0f), r3 = l3;
    runBlocks (vowel, l3, r3, transportAt (120.0, true), params.data());
    // 36000 samples are 1.5 columns, counted from 0 again: the second note-on must restart a
    // sequence that was already holding its end.
    EXPECT_NEAR (vowel.display.load(), 1.5f, 1.0e-4f);
}

TEST (Vowel, ColumnsRoundHalvesAwayFromZeroAndClamp)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { float given, same; };
    // 2.5 and 0.5 tell rounding away from zero apart from rounding to even, which would give 2 and
    // 0. 7 is held to the highest vowel, 4, and -0.4 becomes 0.
    const Case cases[] = { { 2.5f, 3.0f }, { 7.0f, 4.0f }, { -0.4f, 0.0f }, { 0.5f, 1.0f } };
    const auto in = noise (24000, 11);
    for (const auto& c : cases)
    {
        Vowel a, b;
        a.prepare (48000.0, 512);
        b.prepare (48000.0, 512);
        auto la = in, ra = in, lb = in, rb = in;
        const auto pa = everyColumn (c.given);
        const auto pb = everyColumn (c.same);
        runBlocks (a, la, ra, transportAt (120.0, true, 0.7), pa.data());
        runBlocks (b, lb, rb, transportAt (120.0, true, 0.7), pb.data());
        EXPECT_EQ (la, lb) << c.given;
        EXPECT_EQ (ra, rb) << c.given;
        // Without this the test would also pass if both instances left the input unchanged.
        EXPECT_NE (la, in) << c.given;
    }
}

TEST (Vowel, LoudInputSaturatesWithinUnity)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { double sampleRate; float resonance; };
    // At 6 kHz the top formants sit above 0.45 of the rate and must be held there.
    const Case cases[] = { { 48000.0, 0.5f }, { 48000.0, 1.0f }, { 6000.0, 1.0f } };
    for (const auto& c : cases)
    {
        Vowel vowel;
        vowel.prepare (c.sampleRate, 512);
        const int n = (int) c.sampleRate;
        std::vector<float> l ((size_t) n), r ((size_t) n);
        // A square wave of amplitude 10 that flips every 37 samples, about 649 Hz at 48 kHz,
        // drives the filters far above unity.
        for (int i = 0; i < n; ++i)
            l[(size_t) i] = r[(size_t) i] = ((i / 37) % 2 == 0 ? 10.0f : -10.0f);
        auto params = vowelParams (1.0f, loop);
        params[1] = c.resonance;
        auto t = transportAt (120.0, false);
        // The transport has its own sample rate, which must match the one given to prepare() in
        // the 6 kHz case.
        t.sampleRate = c.sampleRate;
        runBlocks (vowel, l, r, t, params.data());
        // The first half second is skipped, so the limit applies to the settled output.
        for (int i = n / 2; i < n; ++i)
        {
            ASSERT_LE (std::abs (l[(size_t) i]), 1.001f) << c.sampleRate << " sample " << i;
            ASSERT_LE (std::abs (r[(size_t) i]), 1.001f) << c.sampleRate << " sample " << i;
        }
    }
}
