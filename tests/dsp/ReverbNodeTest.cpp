/*
 * Drives the Reverb node block by block and checks voicing names, the mix fade, the rest state,
 * reset, the mapping of raw parameters to engine settings and non-finite parameters. A Block holds
 * a stereo buffer that run() hands to the node, which writes its output over the input, so a test
 * that needs the input later copies it first. Parameter 0 picks the voicing and parameter 5 is the
 * mix. Node state carries over from one block to the next, so the steps inside a test depend on
 * their order.
 */
#include "ReverbTestSupport.h"
#include "dsp/Reverb.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cstring>
#include <limits>
#include <vector>

using korvel::graph::dsp::Reverb;
using korvel::test::Noise;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Block
{
    std::vector<float> l, r;
    explicit Block (int n) : l ((size_t) n, 0.0f), r ((size_t) n, 0.0f) {}
    // Left and right take alternate draws from one generator, so the channels differ while a fresh
    // Noise still repeats the same sequence.
    void noise (Noise& g)
    {
        for (size_t i = 0; i < l.size(); ++i)
        {
            l[i] = g.next();
            r[i] = g.next();
        }
    }
};

void run (Reverb& node, Block& b, const float* params)
{
    korvel::Transport transport {};
    node.process (b.l.data(), b.r.data(), (int) b.l.size(), nullptr, nullptr, transport, params);
}
} // namespace

TEST (ReverbNode, VoicingNames)
{
    // The position in this table is the voicing number used by parameter 0, so reordering the
    // voicings breaks the test; -1 and 9 sit just outside the range 0 to 8.
    const char* names[] = { "Plate", "Hall", "Room", "Chamber", "Cathedral", "Spring", "Vintage", "Shimmer", "Greyhole" };
    for (int v = 0; v < 9; ++v)
        EXPECT_STREQ (korvel::reverbVoicingName (v), names[v]);
    EXPECT_STREQ (korvel::reverbVoicingName (-1), "");
    EXPECT_STREQ (korvel::reverbVoicingName (9), "");
}

TEST (ReverbNode, Lifecycle)
{
    juce::ScopedNoDenormals noDenormals;
    Reverb node;
    node.prepare (48000.0, 512);
    float params[6] = { 2.0f, 0.6f, 0.5f, 0.5f, 20.0f, 1.0f };

    // A new node starts at its targets: pre-delay, spread and early level do not glide in.
    std::vector<float> outL, outR;
    for (int block = 0; block < 3; ++block)
    {
        Block b (512);
        if (block == 0)
            b.l[0] = b.r[0] = 1.0f;
        run (node, b, params);
        outL.insert (outL.end(), b.l.begin(), b.l.end());
        outR.insert (outR.end(), b.r.begin(), b.r.end());
    }
    // The impulse enters at sample 0, and 20 ms of pre-delay is 960 samples at 48 kHz. The first
    // wet output comes at 1057, in the third block, so silence up to there shows that the delay
    // did not start shorter and glide out.
    for (int n = 1; n < 1057; ++n)
        ASSERT_TRUE (outL[(size_t) n] == 0.0f && outR[(size_t) n] == 0.0f) << n;
    EXPECT_NEAR (outL[1057], 0.08248f, 2e-5);
    EXPECT_NEAR (outR[1057], 0.03474f, 2e-5);

    // Mix down to 0: that block still fades, the next ones pass their input untouched.
    Noise noise;
    for (int i = 0; i < 20; ++i)
    {
        Block b (512);
        b.noise (noise);
        run (node, b, params);
    }
    params[5] = 0.0f;
    for (int block = 0; block < 3; ++block)
    {
        Block b (512);
        b.noise (noise);
        const Block in = b;
        run (node, b, params);
        // memcmp compares bits, so even a rounding step or a changed sign of zero counts as a
        // difference. Block 0 has to differ because it holds the fade.
        const bool same = std::memcmp (b.l.data(), in.l.data(), 512 * sizeof (float)) == 0
                       && std::memcmp (b.r.data(), in.r.data(), 512 * sizeof (float)) == 0;
        EXPECT_EQ (same, block > 0) << block;
    }
    EXPECT_TRUE (node.isResting());

    // A 0-sample block takes the mix target.
    params[5] = 0.7f;
    // run() takes a non-const reference, which a plain temporary cannot bind to; dereferencing the
    // unique_ptr gives an lvalue that lives until the call ends.
    run (node, *std::make_unique<Block> (0), params);
    EXPECT_EQ (node.mixValue(), 0.7f);

    // Reset cuts the tail; the wet part then ramps up from 0.
    params[5] = 1.0f;
    for (int i = 0; i < 10; ++i)
    {
        Block b (512);
        b.noise (noise);
        run (node, b, params);
    }
    node.reset();
    EXPECT_EQ (node.mixValue(), 0.0f);
    Block b (512);
    b.l[0] = b.r[0] = 1.0f;
    run (node, b, params);
    EXPECT_NEAR (b.l[0], 1.0f - 1.0f / 512.0f, 1e-6) << "the dry impulse, mix one step up";
    // The new impulse cannot come back within this block, as its 960 samples of pre-delay outlast
    // 512, so a non-zero sample here could come only from the old tail.
    for (int n = 1; n < 512; ++n)
        ASSERT_EQ (b.l[(size_t) n], 0.0f) << "the tail was cut, at " << n;
}

TEST (ReverbNode, ParametersToSettings)
{
    struct Case { float p0; int voicing; float erOffset; };
    // Parameter 0 is rounded, then held to 0..8: 7.6 gives 8, 4.5 gives 5, and -0.6 rounds to -1
    // and ends at 0. Voicing 8 alone has an early offset of 0, as in restSettings().
    const Case cases[] = {
        { 7.6f, 8, 0.0f },  { 7.4f, 7, 0.25f }, { 4.5f, 5, 0.25f }, { 0.5f, 1, 0.25f }, { -0.6f, 0, 0.25f },
        { 12.0f, 8, 0.0f }, { kNaN, 0, 0.25f }, { kInf, 8, 0.0f },  { -kInf, 0, 0.25f },
    };
    for (const auto& c : cases)
    {
        Reverb node;
        node.prepare (48000.0, 64);
        const float params[6] = { c.p0, 0.6f, 0.5f, 0.5f, 20.0f, 0.0f };
        Block b (64);
        run (node, b, params);
        EXPECT_EQ (node.reverbEngine().storedSettings().voicing, c.voicing) << c.p0;
        EXPECT_EQ (node.reverbEngine().storedSettings().erOffset, c.erOffset) << c.p0;
        EXPECT_FALSE (node.reverbEngine().isChangePending());
    }
}

// NaN, +Inf and -Inf in each parameter: the output stays finite and NaN acts as 0.
TEST (ReverbNode, NonFiniteParameters)
{
    juce::ScopedNoDenormals noDenormals;
    const float rest[6] = { 1.0f, 0.6f, 0.5f, 0.5f, 20.0f, 0.3f };
    for (int field = 0; field < 6; ++field)
        for (float bad : { kNaN, kInf, -kInf })
        {
            float params[6], zero[6];
            std::copy (rest, rest + 6, params);
            std::copy (rest, rest + 6, zero);
            params[field] = bad;
            // The twin gets 0 in the same field and the same noise, so it shows what a NaN must
            // turn into.
            zero[field] = 0.0f;
            Reverb node, twin;
            node.prepare (48000.0, 256);
            twin.prepare (48000.0, 256);
            Noise noise;
            for (int block = 0; block < 40; ++block)
            {
                Block b (256);
                b.noise (noise);
                Block t = b;
                run (node, b, params);
                run (twin, t, zero);
                for (size_t i = 0; i < 256; ++i)
                {
                    ASSERT_TRUE (std::isfinite (b.l[i]) && std::isfinite (b.r[i])) << field << " " << bad;
                    // True for NaN alone, which is unequal to itself; the infinities are checked
                    // just for finite output.
                    if (bad != bad)
                    {
                        ASSERT_EQ (b.l[i], t.l[i]) << field;
                        ASSERT_EQ (b.r[i], t.r[i]) << field;
                    }
                }
            }
        }
}
