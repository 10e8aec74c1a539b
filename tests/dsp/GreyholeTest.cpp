/*
 * Checks the Greyhole reverb on three levels: the bare processor, the engine that sets its
 * controls and output gain, and the node with pre-delay and mix. Controls collects pointers to the
 * processor's slider values, through which tests read and write settings; compute then picks them
 * up. Comparisons between two processors need both to start from silence with equal settings, so
 * they are made before either has run.
 */
#include "ReverbTestSupport.h"
#include "dsp/Greyhole.h"
#include "dsp/Reverb.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace TesselGreyhole;
using korvel::test::Noise;
using korvel::test::restSettings;

namespace
{
struct Instance
{
    std::unique_ptr<Greyhole> dsp = std::make_unique<Greyhole>();
    Controls controls;
    explicit Instance (int rate)
    {
        // The collected pointers lead into the object that dsp owns and are valid only as long as
        // it lives. init then puts the default values behind them.
        dsp->buildUserInterface (&controls);
        dsp->init (rate);
    }
    float run1 (float inL, float inR, float& outR)
    {
        float outL;
        float* in[2] = { &inL, &inR };
        float* out[2] = { &outL, &outR };
        dsp->compute (1, in, out);
        return outL;
    }
};

std::vector<float> controlValues (const Controls& c)
{
    // The table of expected values and the zones array further down use this same order, so the
    // three have to change together.
    return { *c.delay, *c.size, *c.feedback, *c.damp, *c.diffusion, *c.modDepth, *c.modRate };
}
} // namespace

TEST (Greyhole, InterfaceAndTables)
{
    EXPECT_EQ (Greyhole::itbl0GreyholeSIG0[0], 2);
    EXPECT_EQ (Greyhole::itbl0GreyholeSIG0[5], 13);
    EXPECT_EQ (Greyhole::itbl0GreyholeSIG0[2047], 17863);
    EXPECT_EQ (Greyhole::itbl0GreyholeSIG0, iGreyholeSIG0Wave0);

    Controls controls;
    float zone = 0.0f;
    // Labels must match exactly: neither the lower-case name nor the one with two spaces may be
    // taken, so both pointers stay null.
    controls.addHorizontalSlider ("delay", &zone, 0, 0, 1, 0);
    controls.addHorizontalSlider ("Mod  Rate", &zone, 0, 0, 1, 0);
    EXPECT_EQ (controls.delay, nullptr);
    EXPECT_EQ (controls.modRate, nullptr);
    EXPECT_FALSE (controls.complete());

    Instance g (48000);
    EXPECT_TRUE (g.controls.complete());
    EXPECT_EQ (g.dsp->getNumInputs(), 2);
    EXPECT_EQ (g.dsp->getNumOutputs(), 2);
    // These defaults are listed in another order than in controlValues: delay, damp, size,
    // diffusion, feedback, then the two modulation values.
    EXPECT_EQ ((std::vector<float> { *g.controls.delay, *g.controls.damp, *g.controls.size, *g.controls.diffusion,
                                     *g.controls.feedback, *g.controls.modDepth, *g.controls.modRate }),
               (std::vector<float> { 0.2f, 0.0f, 1.0f, 50.0f, 90.0f, 10.0f, 2.0f }));

    struct Collect : Meta
    {
        std::map<std::string, std::string> pairs;
        void declare (const char* k, const char* v) override { pairs[k] = v; }
    } meta;
    g.dsp->metadata (&meta);
    EXPECT_EQ (meta.pairs["name"], "greyhole");

    struct R { int rate; float fs; };
    // The internal rate is held between 50 and 192000, while getSampleRate still reports the rate
    // as given, even 0.
    for (auto c : { R { 0, 50.0f }, R { 44, 50.0f }, R { 48000, 48000.0f }, R { 384000, 192000.0f } })
    {
        Greyhole h;
        h.instanceConstants (c.rate);
        EXPECT_EQ (h.fsValue(), c.fs) << c.rate;
        EXPECT_EQ (h.getSampleRate(), c.rate);
    }

    *g.controls.delay = 1.45f;
    // updateControls applies the slider without running audio. 1.45 * 48000 would be 69600
    // samples, so the delay is held at 65533.
    g.dsp->updateControls();
    EXPECT_EQ (g.dsp->longDelay(), 65533);

    // clone hands over ownership, so the copy goes straight into a smart pointer.
    std::unique_ptr<Dsp> copy (g.dsp->clone());
    EXPECT_NE (copy, nullptr);
}

TEST (Greyhole, BlockEqualsSampleBySample)
{
    juce::ScopedNoDenormals noDenormals;
    Instance block (48000), single (48000);
    Noise noise;
    std::vector<float> inL (1024), inR (1024);
    for (size_t i = 0; i < inL.size(); ++i)
    {
        inL[i] = noise.next();
        inR[i] = noise.next();
    }
    std::vector<float> bL (1024), bR (1024), sL (1024), sR (1024);
    // Both instances change feedback and size after the same 512 samples. The second half then
    // shows that smoothing counts samples and not calls, as one compute call stands against 512.
    for (int half = 0; half < 2; ++half)
    {
        float* in[2] = { inL.data() + 512 * half, inR.data() + 512 * half };
        float* out[2] = { bL.data() + 512 * half, bR.data() + 512 * half };
        block.dsp->compute (512, in, out);
        for (int i = 0; i < 512; ++i)
            sL[(size_t) (512 * half + i)] = single.run1 (inL[(size_t) (512 * half + i)], inR[(size_t) (512 * half + i)],
                                                          sR[(size_t) (512 * half + i)]);
        *block.controls.feedback = 40.0f;
        *single.controls.feedback = 40.0f;
        *block.controls.size = 2.2f;
        *single.controls.size = 2.2f;
    }
    for (size_t i = 0; i < bL.size(); ++i)
    {
        ASSERT_EQ (bL[i], sL[i]) << i;
        ASSERT_EQ (bR[i], sR[i]) << i;
    }
}

TEST (Greyhole, LosslessDiffusionAtNoFeedback)
{
    juce::ScopedNoDenormals noDenormals;
    Instance g (48000);
    *g.controls.feedback = 0.0f;
    *g.controls.damp = 0.0f;
    // Without feedback and damping the network only spreads the impulse out, so the squared output
    // over two seconds must add up to the input energy of 1. The input is left only, so energy on
    // the right shows that the channels mix.
    double energy = 0.0, right = 0.0;
    for (int n = 0; n < 96000; ++n)
    {
        float r;
        const float l = g.run1 (n == 0 ? 1.0f : 0.0f, 0.0f, r);
        energy += (double) l * l + (double) r * r;
        right += (double) r * r;
    }
    EXPECT_NEAR (energy, 1.0, 0.01);
    EXPECT_GT (right, 0.01);
}

TEST (Greyhole, EngineControlsAndVoicing)
{
    juce::ScopedNoDenormals noDenormals;
    TesselSpace::Reverb engine;
    engine.prepare (48000.0f);
    engine.set (restSettings (8), true);
    // Read before any tick, so set has to write the controls at once here.
    const auto values = controlValues (engine.greyholeControls());
    const float expected[] = { 0.18103f, 1.68f, 76.909f, 45.0f, 61.0f, 16.25f, 1.4f };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_NEAR (values[i], expected[i], 1e-3f * std::max (1.0f, expected[i])) << i;

    for (auto [decay, feedback] : { std::pair { 0.0f, 30.0f }, std::pair { 1.0f, 98.5f } })
    {
        auto s = restSettings (8);
        s.decay = decay;
        engine.set (s, true);
        EXPECT_NEAR (*engine.greyholeControls().feedback, feedback, 1e-4f) << decay;
    }

    // The engine's Greyhole voicing is compute with a count of 1, times the output gain.
    auto s = restSettings (8);
    // With a pre-delay the engine would lag behind the bare processor and the samples would not
    // line up.
    s.preDelayMs = 0.0f;
    engine.set (s, true);
    // The engine has been set several times but not ticked, so its delay lines are as empty as
    // those of the new reference.
    Instance reference (48000);
    const auto engineValues = controlValues (engine.greyholeControls());
    float* zones[] = { reference.controls.delay, reference.controls.size, reference.controls.feedback,
                       reference.controls.damp, reference.controls.diffusion, reference.controls.modDepth,
                       reference.controls.modRate };
    for (size_t i = 0; i < 7; ++i)
        *zones[i] = engineValues[i];

    Noise noise;
    std::vector<float> got, want;
    float peak = 0.0f;
    for (int n = 0; n < 48000; ++n)
    {
        // Half a second of noise is followed by half a second of silence, so the tail is compared
        // too.
        const float x = n < 24000 ? noise.next() : 0.0f, y = n < 24000 ? noise.next() : 0.0f;
        float l, r, rl, rr;
        engine.tick (x, y, l, r);
        rl = reference.run1 (x, y, rr);
        got.push_back (l);
        got.push_back (r);
        want.push_back (0.8f * rl);
        want.push_back (0.8f * rr);
        peak = std::max ({ peak, std::abs (rl), std::abs (rr) });
    }
    // The comparison waits for the end of the run because its tolerance scales with the peak.
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR (got[i], want[i], 1e-6f * peak) << i;
}

TEST (Greyhole, NodeImpulseArrivesAfterThePreDelay)
{
    juce::ScopedNoDenormals noDenormals;
    korvel::graph::dsp::Reverb node;
    node.prepare (48000.0, 512);
    // The fifth value is the pre-delay, 20 ms or 960 samples, and the last one sets the mix to
    // fully wet.
    const float params[6] = { 8.0f, 0.6f, 0.5f, 0.5f, 20.0f, 1.0f };
    korvel::Transport transport {};
    std::vector<float> l (1024, 0.0f), r (1024, 0.0f);
    for (int block = 0; block < 2; ++block)
    {
        std::fill (l.begin(), l.end(), 0.0f);
        std::fill (r.begin(), r.end(), 0.0f);
        if (block == 0)
            l[0] = r[0] = 1.0f;
        node.process (l.data(), r.data(), 1024, nullptr, nullptr, transport, params);
        if (block == 0)
        {
            // Index 0 is left out because the mix has barely begun to ramp there and the dry
            // impulse still passes. The first wet sample lands at index 959.
            for (int n = 1; n < 959; ++n)
                ASSERT_EQ (l[(size_t) n], 0.0f) << n;
            const float s = std::sin (0.61f);
            // sin (0.61) is 0.5729 and its cube 0.1880; times 0.55 and the output gain of 0.8 this
            // gives -0.0827. The mix at that sample, 0.9375, brings it to -0.0776.
            const float expected = -s * s * s * 0.55f * 0.8f;
            EXPECT_NEAR (expected, -0.08272f, 1e-5);
            // The mix is still ramping up in the first block: 960 of 1024 steps.
            const float mix = 960.0f / 1024.0f;
            const float want = mix * expected;
            EXPECT_NEAR (l[959], want, 1e-5);
            EXPECT_NEAR (r[959], want, 1e-5);
        }
    }
}
