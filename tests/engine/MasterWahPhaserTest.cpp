/*
 * Renders noise, sines and impulses through the master wah and phaser, then checks the samples,
 * the gains and the state left behind. Insert prepares one effect, stores parameter changes and
 * processes buffers in place. Its state carries over from one run to the next, which is how a test
 * gets a used effect before changing a parameter. gainAt is built on run, and db turns its result
 * into decibels for the notch limits.
 */
#include "engine/MasterWahPhaser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace korvel;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kTwoPi = 6.283185307179586;

struct Insert
{
    explicit Insert (int kind, std::initializer_list<std::pair<int, float>> changes = {}) : fx (kind)
    {
        fx.prepare (kRate, 512);
        for (auto [i, v] : changes)
            fx.params[(size_t) i].store (v);
    }

    /** Runs whole buffers in 512-sample segments. */
    void run (std::vector<float>& l, std::vector<float>& r)
    {
        // The last segment may be short: 48000 samples make 93 full segments and one of 384. The
        // length comes from l, so r must be at least as long.
        for (size_t start = 0; start < l.size(); start += 512)
        {
            const int n = (int) std::min<size_t> (512, l.size() - start);
            if (fx.kind == inserts::phaser)
                processMasterPhaser (fx, l.data() + start, r.data() + start, n);
            else
                processMasterWah (fx, l.data() + start, r.data() + start, n);
        }
    }

    /** Steady-state gain of a sine at hz, on both sides. */
    float gainAt (double hz)
    {
        std::vector<float> l (48000), r (48000);
        for (size_t i = 0; i < l.size(); ++i)
            l[i] = r[i] = 0.25f * (float) std::sin (kTwoPi * hz * (double) i / kRate);
        run (l, r);
        float peak = 0.0f;
        // The first half second is skipped so that start-up transients do not count as gain.
        // Taking the larger side lets a boost on either one show.
        for (size_t i = 24000; i < l.size(); ++i)
            peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
        return peak / 0.25f;
    }

    inserts::BuiltIn fx;
};

std::vector<float> noise (unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.7f, 0.7f);
    std::vector<float> v (2048);
    for (auto& s : v)
        s = dist (rng);
    return v;
}

// A gain of 0 gives minus infinity, which still passes a less-than limit.
float db (float gain) { return 20.0f * std::log10 (gain); }
} // namespace

TEST (MasterWahPhaser, MixZeroIsBitExactAndFreezesTheState)
{
    for (int kind : { inserts::wah, inserts::phaser })
    {
        const int mixIndex = kind == inserts::wah ? 5 : 3;
        Insert x (kind, { { 2, 40.0f } });
        auto l = noise (1), r = noise (2);
        x.run (l, r); // some state to keep
        // Taken after a run with noise, so the later comparison is against a used state, not a
        // freshly prepared one.
        const auto state = x.fx.state;

        x.fx.params[(size_t) mixIndex].store (0.0f);
        l = noise (3);
        r = noise (4);
        const auto dryL = l, dryR = r;
        x.run (l, r);
        EXPECT_EQ (l, dryL) << kind;
        EXPECT_EQ (r, dryR) << kind;
        EXPECT_EQ (x.fx.state, state) << kind;
    }
}

TEST (MasterWahPhaser, PhaserNotchesAtItsStaticSweepAndPassesAllAtFullMix)
{
    // Four all-passes at 200 Hz turn by 180 degrees at 200 tan(pi/8) and 200 tan(3pi/8).
    Insert half (inserts::phaser, { { 1, 0.0f }, { 2, 0.0f }, { 3, 50.0f } });
    EXPECT_LT (db (half.gainAt (82.84271)), -60.0f);
    EXPECT_LT (db (half.gainAt (482.8427)), -60.0f);
    // At 200 Hz each stage turns by 90 degrees, 360 in all, so dry and wet add in phase: 2 *
    // 0.7071 = 1.414, each having a gain of about 0.7071 at half mix.
    EXPECT_NEAR (half.gainAt (200.0), std::sqrt (2.0f), 2.0e-3f);

    for (double hz : { 82.84271, 200.0, 482.8427, 3000.0 })
    {
        Insert wet (inserts::phaser, { { 1, 80.0f }, { 2, 0.0f }, { 3, 100.0f } });
        EXPECT_NEAR (wet.gainAt (hz), 1.0f, 0.01f) << hz; // a swept all-pass wobbles a little
    }
}

TEST (MasterWahPhaser, WahPeaksAtTwiceTheInputAtItsFrequency)
{
    for (float q : { 0.0f, 60.0f, 100.0f })
    {
        Insert wah (inserts::wah, { { 0, 0.0f }, { 2, 0.0f }, { 3, 700.0f }, { 4, q }, { 5, 100.0f } });
        EXPECT_NEAR (wah.gainAt (700.0), 2.0f, 0.01f) << q;
    }
    Insert wah (inserts::wah, { { 0, 0.0f }, { 2, 0.0f }, { 3, 400.0f }, { 4, 60.0f }, { 5, 100.0f } });
    // Ten times the centre frequency: 0.12 against the peak of 2 is about 24 dB down.
    EXPECT_NEAR (wah.gainAt (4000.0), 0.12f, 0.01f);
}

TEST (MasterWahPhaser, TinyInputDecaysToExactZeroState)
{
    for (int kind : { inserts::wah, inserts::phaser })
    {
        Insert x (kind, { { kind == inserts::wah ? 3 : 2, kind == inserts::wah ? 1500.0f : 100.0f } });
        std::vector<float> l (48000 * 4, 0.0f), r (48000 * 4, 0.0f);
        l[0] = 1.0e-18f;
        r[1] = -1.0e-18f;
        x.run (l, r);
        const auto& s = x.fx.state;
        if (kind == inserts::phaser)
        {
            // Equality with 0 is exact on purpose: a tail still creeping through denormals would
            // fail.
            for (int i = inserts::st::phaserFeedback; i < inserts::st::wahPhase; ++i)
                EXPECT_EQ (s[(size_t) i], 0.0f) << i;
        }
        else
        {
            for (int i = inserts::st::wahFilter; i < inserts::kStateSize; ++i)
                EXPECT_EQ (s[(size_t) i], 0.0f) << i;
        }
    }
}

TEST (MasterWahPhaser, NonFiniteParameterReadsAsItsInitValue)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    for (int kind : { inserts::wah, inserts::phaser })
        for (int index = 0; index < inserts::numParams (kind); ++index)
            for (float v : bad)
            {
                Insert damaged (kind, { { index, v } });
                Insert clean (kind);
                auto l = noise (5), r = noise (6);
                auto l2 = l, r2 = r;
                damaged.run (l, r);
                clean.run (l2, r2);
                // NaN never equals NaN, so a bad value that reaches the samples fails here too.
                EXPECT_EQ (l, l2) << kind << " param " << index;
                EXPECT_EQ (damaged.fx.state, clean.fx.state) << kind << " param " << index;
            }
}
