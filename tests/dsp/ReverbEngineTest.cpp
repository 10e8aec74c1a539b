/*
 * Tests the reverb engine from its delay line up to voicing changes and non-finite settings. An
 * engine is prepared with a rate and then given settings: set with true applies them at once,
 * while with false a new voicing waits until ticking has faded out the sounding one. Several tests
 * drive two engines with identical input and compare them sample by sample, which relies on the
 * engine being deterministic. Others send an impulse and look for the first output sample that is
 * not zero.
 */
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>
#include <memory>
#include <vector>

using namespace TesselSpace;
using korvel::test::Noise;
using korvel::test::restSettings;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::unique_ptr<Reverb> makeEngine (float rate, const ReverbSettings& s)
{
    auto r = std::make_unique<Reverb>();
    r->prepare (rate);
    r->set (s, true);
    return r;
}

ReverbSettings impulseSettings (int voicing)
{
    ReverbSettings s;
    s.voicing = voicing;
    s.tilt = 0.0f;
    s.diffusion = 0.6f;
    return s;
}
} // namespace

TEST (ReverbDelayLine, AllocatesReadsAndReusesStorage)
{
    struct Case { int n; int length; };
    // The lengths fit the next power of two at or above n + 8: 8 gives 16, 9 gives 32, and a
    // negative n still yields 8. A power of two lets mask = length - 1 wrap an index with a
    // bitwise and.
    const Case sizes[] = { { 0, 8 }, { -3, 8 }, { 8, 16 }, { 9, 32 }, { (int) (0.26f * 48000.0f), 16384 } };
    for (const auto& c : sizes)
    {
        DelayLine line;
        line.allocate (c.n);
        EXPECT_EQ ((int) line.buffer.size(), c.length) << c.n;
        EXPECT_EQ (line.mask, c.length - 1);
        EXPECT_EQ (line.write, 0);
    }

    DelayLine line;
    line.allocate (40); // 64 long, mask 63
    for (int i = 1; i <= 64; ++i)
        line.push ((float) i); // distance d holds 65 - d

    struct Read { float d; float expected; };
    // 2.25 mixes 63 and 62 as 0.75 * 63 + 0.25 * 62 = 62.75. NaN has to land on distance 1 too,
    // since it cannot be turned into a valid index.
    const Read reads[] = {
        { 0.3f, 64.0f },   // below 1 reads distance 1
        { 1.0f, 64.0f },
        { 2.25f, 62.75f }, // between distances 2 and 3
        { 1000.0f, 6.0f }, // beyond the line reads mask - 4 = 59
        { kNaN, 64.0f },
    };
    for (const auto& r : reads)
        EXPECT_FLOAT_EQ (line.readLinear (r.d), r.expected) << r.d;

    // A cubic read also needs a sample on the newer side of its interval, hence the larger minimum
    // distance; at(2) is 63 here.
    EXPECT_FLOAT_EQ (line.readCubic (0.5f), line.at (2)) << "the cubic read clamps to distance 2";

    Reverb engine;
    engine.prepare (48000.0f);
    // The same address after a second prepare shows that storage is kept when the rate has not
    // changed.
    const float* before = engine.preDelayLine().buffer.data();
    engine.prepare (48000.0f);
    EXPECT_EQ (engine.preDelayLine().buffer.data(), before);
}

TEST (ReverbEngine, PlateImpulseAtDesignRate)
{
    juce::ScopedNoDenormals noDenormals;
    auto s = impulseSettings (0);
    s.size = 0.5f;
    s.preDelayMs = 0.0f;
    // Takes the early reflections down to silence, so the first sound comes from the plate itself.
    s.erOffset = -1.0f;
    auto engine = makeEngine (29761.0f, s);

    // The first arrival takes the direct path through the all-passes, each multiplying it by its
    // coefficient: two input stages at 0.555, two at 0.4625 and one decay stage at 0.6272, with a
    // further factor of 0.6.
    const float expected = 0.6f * 0.6272f * 0.555f * 0.555f * 0.4625f * 0.4625f;
    int firstLeft = -1, firstRight = -1;
    float valueLeft = 0.0f, valueRight = 0.0f;
    for (int n = 0; n < 400; ++n)
    {
        float l, r;
        engine->tick (n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f, l, r);
        if (firstLeft < 0 && l != 0.0f) { firstLeft = n; valueLeft = l; }
        if (firstRight < 0 && r != 0.0f) { firstRight = n; valueRight = r; }
    }
    EXPECT_EQ (firstLeft, 265);
    EXPECT_NEAR (valueLeft, expected, 1e-6);
    EXPECT_NEAR (expected, 0.024795, 1e-6);
    EXPECT_EQ (firstRight, 352);
    EXPECT_NEAR (valueRight, expected, 1e-6);
}

TEST (ReverbEngine, PreDelayAndFirstEarlyTap)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { float preDelayMs; int first; float left; float right; };
    // 20 ms is 960 samples, yet the tap comes 959 samples later than with no pre-delay, because a
    // read distance of 0 acts as 1.
    const Case cases[] = { { 20.0f, 1057, 0.05985f, 0.02521f }, { 0.0f, 98, 0.05985f, 0.02521f } };
    for (const auto& c : cases)
    {
        auto s = impulseSettings (0);
        s.preDelayMs = c.preDelayMs;
        s.erSize = 0.5f;
        s.erOffset = 0.25f;
        auto engine = makeEngine (48000.0f, s);
        EXPECT_NEAR (engine->spreadSamples(), 2304.0f, 0.01f);

        int first = -1;
        for (int n = 0; n <= c.first; ++n)
        {
            float l, r;
            engine->tick (n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f, l, r);
            if (first < 0 && (l != 0.0f || r != 0.0f))
            {
                first = n;
                EXPECT_NEAR (l, c.left, 2e-5);
                EXPECT_NEAR (r, c.right, 2e-5);
            }
        }
        EXPECT_EQ (first, c.first) << c.preDelayMs;
    }
}

TEST (ReverbEngine, FrontValues)
{
    auto s = restSettings (2); // Room: erLevel 0.4 + 0.25
    Reverb engine;
    engine.prepare (48000.0f);
    engine.set (s, true);
    EXPECT_NEAR (engine.earlyLevelNow(), 0.65f, 1e-6);
    EXPECT_NEAR (engine.preDelaySamples(), 960.0f, 1e-3);

    s.erOffset = 2.0f;
    s.preDelayMs = 400.0f;
    // Both values overshoot: an early level of 0.4 + 2 is held at 1, and 400 ms, or 19200 samples,
    // at 12000 samples, which is 250 ms.
    engine.set (s, true);
    EXPECT_EQ (engine.earlyLevelNow(), 1.0f);
    EXPECT_NEAR (engine.preDelaySamples(), 12000.0f, 1e-2);
}

// Twin engines ring out the same noise; one of them changes voicing 0.3 s into the silence.
void expectFadedSwitch (int from, int to, float rate = 48000.0f)
{
    juce::ScopedNoDenormals noDenormals;
    auto a = makeEngine (rate, restSettings (from));
    auto b = makeEngine (rate, restSettings (from));
    Noise noise;
    float peak = 0.0f;
    for (int n = 0; n < (int) (1.3f * rate); ++n)
    {
        const float x = n < (int) rate ? noise.next() : 0.0f;
        float al, ar, bl, br;
        a->tick (x, x, al, ar);
        b->tick (x, x, bl, br);
        // The twins must agree before the change, or comparing b with a faded copy of a below
        // would prove nothing.
        ASSERT_EQ (al, bl);
        peak = std::max ({ peak, std::abs (al), std::abs (ar) });
    }

    b->set (restSettings (to), false);
    ASSERT_TRUE (b->isChangePending());
    int switchAt = -1;
    for (int k = 1; k < (int) (0.5f * rate); ++k)
    {
        float al, ar, bl, br;
        a->tick (0.0f, 0.0f, al, ar);
        b->tick (0.0f, 0.0f, bl, br);
        if (switchAt < 0)
        {
            // a rings on unchanged as the reference. b must equal it times an exponential with a
            // time constant of 6 ms, or 288 samples, counted from the first tick after set.
            const float fade = std::exp (-(float) k / (0.006f * rate));
            ASSERT_NEAR (bl, al * fade, 1e-5f * peak) << from << "->" << to << " at " << k;
            ASSERT_NEAR (br, ar * fade, 1e-5f * peak) << from << "->" << to << " at " << k;
            // Sample k itself still carries the old body; silence is required from the next one
            // on.
            if (! b->isChangePending())
                switchAt = k;
        }
        else
        {
            // The new body starts empty and gets no input, so the output must be exactly zero and
            // not just small.
            ASSERT_EQ (bl, 0.0f) << from << "->" << to << " at " << k;
            ASSERT_EQ (br, 0.0f) << from << "->" << to << " at " << k;
        }
    }
    // The fade ends near -60 dB: 288 * ln(1000) = 1989.4 samples.
    EXPECT_NEAR (switchAt, 1990, 2) << from << "->" << to;
    EXPECT_EQ (b->activeVoicing(), to);
}

TEST (ReverbEngine, VoicingChangeFadesTheSoundingBody)
{
    // Covers changes between plate (0), spring (5) and network voicings, and from 1 to 2 within
    // the network, where the old tail must fade just the same.
    const std::pair<int, int> changes[] = { { 0, 5 }, { 5, 0 }, { 1, 2 }, { 2, 8 }, { 8, 0 }, { 5, 7 }, { 6, 4 }, { 7, 1 } };
    for (auto [from, to] : changes)
        expectFadedSwitch (from, to);
}

TEST (ReverbEngine, ImmediateSetKeepsOrCutsTheTail)
{
    juce::ScopedNoDenormals noDenormals;
    for (int to : { 0, 5 })
    {
        auto engine = makeEngine (48000.0f, restSettings (0));
        Noise noise;
        float l = 0.0f, r = 0.0f;
        for (int n = 0; n < 24000; ++n)
        {
            const float x = n < 12000 ? noise.next() : 0.0f;
            engine->tick (x, x, l, r);
        }
        // By now the tail has rung for a quarter of a second without input. Passing true skips the
        // fade, so currentFade has to read 1 throughout what follows.
        engine->set (restSettings (to), true);
        EXPECT_FALSE (engine->isChangePending());
        float energy = 0.0f;
        for (int n = 0; n < 4800; ++n)
        {
            engine->tick (0.0f, 0.0f, l, r);
            energy += l * l + r * r;
            ASSERT_EQ (engine->currentFade(), 1.0f);
        }
        if (to == 0)
            EXPECT_GT (energy, 1e-3f) << "the same voicing keeps its tail";
        else
            EXPECT_EQ (energy, 0.0f) << "another voicing starts from silence";
    }
}

TEST (ReverbEngine, PrepareDropsAPendingChange)
{
    auto engine = makeEngine (48000.0f, restSettings (0));
    engine->set (restSettings (5), false);
    ASSERT_TRUE (engine->isChangePending());
    engine->prepare (48000.0f);
    EXPECT_FALSE (engine->isChangePending());
    // prepare adopts the waiting voicing instead of falling back to the old one. The next set then
    // names the voicing already active, so it has nothing to fade.
    EXPECT_EQ (engine->activeVoicing(), 5);

    auto later = restSettings (5);
    later.decay = 1.0f;
    engine->set (later, false);
    EXPECT_NEAR (engine->bodyValues().rt60, 6.0f, 1e-4) << "a later change is tuned at once";
}

// Each float field with NaN, +Inf and -Inf; a NaN size, decay, damp or pre-delay acts as 0.
TEST (ReverbEngine, NonFiniteSettingsStayOutOfTheAudio)
{
    juce::ScopedNoDenormals noDenormals;
    using Field = float ReverbSettings::*;
    struct F { Field field; const char* name; bool nanIsZero; };
    const F fields[] = {
        { &ReverbSettings::size, "size", true },         { &ReverbSettings::decay, "decay", true },
        { &ReverbSettings::damp, "damp", true },         { &ReverbSettings::preDelayMs, "preDelay", true },
        { &ReverbSettings::erOffset, "erOffset", false }, { &ReverbSettings::erSize, "erSize", false },
        { &ReverbSettings::tilt, "tilt", false },        { &ReverbSettings::diffusion, "diffusion", false },
        { &ReverbSettings::modulation, "modulation", false },
    };
    const int voicings[] = { 0, 5, 1, 2, 3, 4, 6, 7, 8 };

    for (size_t fi = 0; fi < std::size (fields); ++fi)
    {
        const auto& f = fields[fi];
        // Nine fields and nine voicings pair up one to one, so each field meets a different
        // voicing without running every combination.
        const int voicing = voicings[fi % std::size (voicings)];
        for (float bad : { kNaN, kInf, -kInf })
        {
            auto s = restSettings (voicing);
            s.*f.field = bad;
            auto engine = makeEngine (48000.0f, s);
            std::unique_ptr<Reverb> zero;
            // bad != bad holds for NaN alone. The twin set to 0 then supplies the exact output to
            // match.
            if (bad != bad && f.nanIsZero)
            {
                auto z = restSettings (voicing);
                z.*f.field = 0.0f;
                zero = makeEngine (48000.0f, z);
            }
            Noise noise;
            for (int n = 0; n < 96000; ++n)
            {
                const float x = noise.next();
                float l, r;
                engine->tick (x, -x, l, r);
                ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << f.name << " " << bad << " at " << n;
                if (zero != nullptr)
                {
                    float zl, zr;
                    zero->tick (x, -x, zl, zr);
                    ASSERT_EQ (l, zl) << f.name << " at " << n;
                    ASSERT_EQ (r, zr) << f.name << " at " << n;
                }
            }
        }
    }

    // After a NaN pre-delay a valid one glides in as it would from 0.
    auto s = restSettings (0);
    // A glide that once took in NaN would stay NaN, as each step builds on the last, so the bad
    // value has to be replaced before it reaches the glide.
    s.preDelayMs = kNaN;
    auto engine = makeEngine (48000.0f, s);
    s.preDelayMs = 0.0f;
    auto twin = makeEngine (48000.0f, s);
    EXPECT_EQ (engine->preDelaySamples(), 0.0f);
    s.preDelayMs = 20.0f;
    engine->set (s, false);
    twin->set (s, false);
    float l, r;
    for (int n = 0; n < 48000; ++n)
    {
        engine->tick (0.0f, 0.0f, l, r);
        twin->tick (0.0f, 0.0f, l, r);
        ASSERT_EQ (engine->preDelaySamples(), twin->preDelaySamples());
    }
    EXPECT_NEAR (engine->preDelaySamples(), 960.0f, 0.1f);

    Reverb nanRate;
    nanRate.prepare (kNaN);
    EXPECT_EQ (nanRate.sampleRate(), 48000.0f);
}

TEST (ReverbEngine, PlateAndSpringTuning)
{
    auto s = impulseSettings (0);
    s.size = 0.0f;
    s.decay = 0.0f;
    auto engine = makeEngine (48000.0f, s);
    EXPECT_NEAR (engine->plateBody().decay, 0.2089f, 1e-4);
    EXPECT_NEAR (engine->plateBody().inputDiffusion1, 0.555f, 1e-6);
    EXPECT_NEAR (engine->plateBody().inputDiffusion2, 0.4625f, 1e-6);
    EXPECT_NEAR (engine->plateBody().decayDiffusion1, 0.6272f, 1e-6);
    EXPECT_NEAR (engine->plateBody().decayDiffusion2, 0.448f, 1e-6);

    s = impulseSettings (5);
    s.size = 0.5f;
    s.decay = 0.5f;
    engine->set (s, true);
    const auto& springs = engine->springBody();
    EXPECT_NEAR (engine->bodyValues().rt60, 1.897f, 1e-3);
    // Fits a loss of 60 dB over rt60: 10^(-3 * 0.0383 / 1.897) = 0.870 for the loop of 0.0383 s.
    EXPECT_NEAR (springs.loops[0].feedback, 0.870f, 1e-3);
    EXPECT_NEAR (springs.loops[1].feedback, 0.850f, 1e-3);
    EXPECT_NEAR (springs.loops[0].loopLength, 0.0383f * 48000.0f, 1e-2);
    EXPECT_NEAR (springs.dispersionCoef, -0.6491f, 1e-4);

    struct L { float in, out; };
    // The values fit x(27 + x^2) / (27 + 9x^2), which is 28/36 at 1 and reaches 1 at 3. Beyond
    // that the formula would keep growing, to 1.03 at 5, so the result is held at 1.
    for (auto c : { L { 3.0f, 1.0f }, L { 5.0f, 1.0f }, L { 1.0f, 28.0f / 36.0f }, L { -3.0f, -1.0f }, L { -7.0f, -1.0f } })
        EXPECT_FLOAT_EQ (limiter (c.in), c.out) << c.in;

    EXPECT_NEAR (glideCoef (0.006f, 48000.0f), 0.0034662f, 1e-7);
    // 0.001 s at 500 Hz is half a sample. The time is held at one sample or more, which gives 1 -
    // e^-1 and not 1 - e^-2.
    EXPECT_NEAR (glideCoef (0.001f, 500.0f), 1.0f - std::exp (-1.0f), 1e-7);
}
