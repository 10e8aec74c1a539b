#include "engine/FakePlugin.h"
#include "support/HeavySet.h"
#include "support/OfflineHost.h"

#include "rack/Hosted.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>
#include <xmmintrin.h>

using namespace korvel;

namespace
{
constexpr unsigned kFlushBits = 0x8040; // MXCSR flush-to-zero (bit 15) and denormals-are-zero (bit 6)

/** An instrument that plays stereo noise of a chosen level for a number of blocks, then
    silence, and keeps the MXCSR it ran with. */
class NoiseSource final : public test::QuietInstance
{
public:
    NoiseSource() : QuietInstance ("Noise", BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)) {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        csr = _mm_getcsr();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                buffer.setSample (ch, i, blocksLeft > 0 ? level * ((float) (seed >> 8) / 8388608.0f - 1.0f) : 0.0f);
            }
        --blocksLeft;
    }

    float level = 0.0f;
    int blocksLeft = 0;
    unsigned csr = 0;

private:
    std::uint32_t seed = 1;
};

/** Installs a NoiseSource in the instrument node uid of g; the source. */
NoiseSource* installNoise (graph::Graph& g, int uid)
{
    auto source = std::make_unique<NoiseSource>();
    auto* made = source.get();
    g.setPlugin (uid, std::make_unique<rack::Hosted> (std::move (source), juce::File ("/fake/Noise.vst3"), "Noise"));
    return made;
}

/** The heavy set with every instrument replaced by a NoiseSource. */
struct NoiseSet
{
    juce::String build()
    {
        if (auto error = set.build (juce::File (KORVEL_FIXTURE_DIR)); error.isNotEmpty())
            return error;
        for (auto& g : set.engine().graphs)
            for (auto* node : g.nodePointers())
                if (node->type == graph::vsti)
                    sources.push_back (installNoise (g, node->uid));
        return sources.size() == kNumChannels ? juce::String() : "an instrument is missing";
    }

    void burst (float level, int blocks)
    {
        for (auto* s : sources)
        {
            s->level = level;
            s->blocksLeft = blocks;
        }
    }

    test::HeavySet set;
    std::vector<NoiseSource*> sources;
};

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}
} // namespace

TEST (Denormals, FlushToZeroIsOnInsideTheRenderAndTheCallersModeComesBack)
{
    test::OfflineHost host;
    host.prepare (48000.0, 512);
    auto& g = host.engine().graphs[0];
    g.clear();
    auto* node = g.addNode (graph::vsti, { 40.0f, 220.0f }, true);
    ASSERT_EQ (g.connect (node->uid, g.nodes[0]->uid, 0), 0);
    auto* probe = installNoise (g, node->uid);

    const unsigned saved = _mm_getcsr();
    for (const unsigned caller : { 0u, kFlushBits })
    {
        _mm_setcsr ((saved & ~kFlushBits) | caller);
        probe->csr = 0;
        host.run (512);
        const unsigned after = _mm_getcsr() & kFlushBits;
        _mm_setcsr (saved);
        EXPECT_EQ (probe->csr & kFlushBits, kFlushBits) << "caller's mode " << caller;
        EXPECT_EQ (after, caller);
    }
}

TEST (Denormals, ATailFadingPastTheSmallestNormalFloatIsFlushedAndCostsNoMore)
{
    // Two heavy sets hit by one second of noise: a loud one, whose tails stay far above the
    // smallest normal float, and a faint one, whose tails fall below it at once, where
    // unflushed arithmetic turns slow. Their tails are rendered in turns, on this thread's
    // clock, so a busy machine slows both alike.
    NoiseSet loud, faint;
    ASSERT_EQ (loud.build(), "");
    ASSERT_EQ (faint.build(), "");
    const int second = (int) (test::HeavySet::kRate / test::HeavySet::kBlock);
    loud.burst (0.1f, second);
    faint.burst (1.0e-35f, second);
    loud.set.render (second);
    faint.set.render (second);

    juce::MidiBuffer none;
    double loudTime = 0.0, faintTime = 0.0;
    long subnormal = 0;
    for (int i = 0; i < 2 * second; ++i)
    {
        const double t0 = threadSeconds();
        loud.set.renderBlock (none);
        const double t1 = threadSeconds();
        const auto& out = faint.set.renderBlock (none);
        const double t2 = threadSeconds();
        loudTime += t1 - t0;
        faintTime += t2 - t1;
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < out.getNumSamples(); ++s)
                subnormal += std::fpclassify (out.getSample (ch, s)) == FP_SUBNORMAL ? 1 : 0;
    }
    EXPECT_GT (loud.set.host.output.getMagnitude (0, test::HeavySet::kBlock), 0.0f) << "the loud tail still sounds";
    EXPECT_EQ (subnormal, 0);
    EXPECT_LT (faintTime, 1.5 * loudTime) << "faint " << faintTime << " s, loud " << loudTime << " s";
}
