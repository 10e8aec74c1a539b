/*
 * Drives the filter node with short blocks of audio and MIDI and checks it from three sides:
 * output against separately run filters, the envelope through the display value, and the glide
 * through the smoothed cutoff. Parameters travel as a plain array whose order the node relies on.
 * Most tests use a fresh Node, because filter state, envelope and glide carry over from block to
 * block. The last test builds its own filters to stress all types at three sample rates.
 */
#include "dsp/Filter.h"
#include "dsp/FilterTypes.h"
#include "FilterProbe.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <cstring>

using korvel::graph::dsp::Filter;
using korvel::test::noiseSignal;

namespace
{
// Type, Cutoff, Resonance, Env, Attack ms, Decay ms, Sustain, Release ms, Drive
using Params = std::array<float, 9>;

// Resonance 0.35, sustain 0 and drive 0 are the fixed base. Tests overwrite single entries by
// index: 2 is resonance, 4 to 7 are the envelope times and sustain, 8 is drive. With env 0 the
// envelope leaves the cutoff alone.
Params params (float type, float cutoff = 1500.0f, float env = 0.0f)
{
    return { type, cutoff, 0.35f, env, 5.0f, 300.0f, 0.0f, 250.0f, 0.0f };
}

/** A prepared node at 48 kHz with a MIDI buffer that each block can fill. */
struct Node
{
    Node()
    {
        filter.prepare (48000.0, 512);
        // The filter keeps a pointer to the sibling member, so a Node has to stay where it was
        // built; a copy's filter would still point to the first one's buffer.
        filter.midi = &midi;
    }

    // Runs one block of left/right in place; the events go in at the given positions.
    void block (std::vector<float>& left, std::vector<float>& right, const Params& p,
                std::initializer_list<std::pair<juce::MidiMessage, int>> events = {})
    {
        // Clearing first keeps the events of the last block from playing again.
        midi.clear();
        for (const auto& [message, position] : events)
            midi.addEvent (message, position);
        filter.process (left.data(), right.data(), static_cast<int> (left.size()), nullptr, nullptr,
                        korvel::Transport {}, p.data());
    }

    void silence (int n, const Params& p, std::initializer_list<std::pair<juce::MidiMessage, int>> events = {})
    {
        std::vector<float> l ((size_t) n, 0.0f), r ((size_t) n, 0.0f);
        block (l, r, p, events);
    }

    // The display is the envelope level times the Env amount: with Env 2, a level of 0.5 reads as
    // 1.0. With Env 1 it is the level itself.
    float display() const { return filter.display.load(); }

    Filter filter;
    juce::MidiBuffer midi;
};

juce::MidiMessage on (int note, int channel = 1) { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100); }
juce::MidiMessage off (int note) { return juce::MidiMessage::noteOff (1, note); }

// The classic family alone at the given cutoff, as the node should run it.
std::vector<float> classicReference (int kind, float cutoff, float resonance, const std::vector<float>& in)
{
    // setParams runs once, so this matches the node only where its cutoff has settled for the
    // whole block.
    flt::Filter f;
    f.prepare (48000.0f);
    f.kind = kind;
    f.reset();
    f.setParams (cutoff, resonance);
    std::vector<float> out;
    for (float x : in)
        out.push_back (f.process (x));
    return out;
}

void expectClose (const std::vector<float>& a, const std::vector<float>& b, float tolerance, const char* what)
{
    // Equal sizes are asserted first because the loop indexes b by the length of a. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ (a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR (a[i], b[i], tolerance) << what << " at " << i;
}
} // namespace

// Elsewhere in these tests a classic type is paired with the flt::Filter kind one lower (1 with 0,
// 17 with 16), and type 34 with kfl::Model mode 16, which is 18 lower.
TEST (FilterNode, TypeNames)
{
    EXPECT_STREQ (korvel::filterTypeName (0), "OFF");
    EXPECT_STREQ (korvel::filterTypeName (17), "Acid");
    EXPECT_STREQ (korvel::filterTypeName (18), "ANA LP 12");
    EXPECT_STREQ (korvel::filterTypeName (37), "Rave 24");
    EXPECT_STREQ (korvel::filterTypeName (38), "");
    EXPECT_STREQ (korvel::filterTypeName (-1), "");
}

TEST (FilterNode, TypeRoundsHalvesAwayFromZeroAndCaps)
{
    struct Case { float param; int type; };
    // The halves tell this apart from rounding to even, which would turn 0.5 into 0, 2.5 into 2
    // and 36.5 into 36.
    const Case cases[] = { { 0.49f, 0 }, { -3.0f, 0 }, { 0.5f, 1 }, { 2.5f, 3 }, { 36.5f, 37 }, { 60.0f, 37 } };
    for (const auto& c : cases)
    {
        Node node;
        // The type is read from the parameters during processing, so a block has to run before
        // type() can be checked.
        node.silence (16, params (c.param));
        EXPECT_EQ (node.filter.type(), c.type) << c.param;
    }
}

TEST (FilterNode, OffPassesBitExactlyWhileTheEnvelopeFollowsNotes)
{
    Node node;
    auto p = params (0.0f, 1500.0f, 2.0f);
    p[4] = 0.1f;   // attack
    p[5] = 300.0f; // decay
    p[6] = 0.5f;   // sustain
    auto left = noiseSignal (512, 1);
    auto right = noiseSignal (512, 2);
    const auto dryLeft = left, dryRight = right;
    node.block (left, right, p, { { on (60), 0 } });
    // Comparing bytes is stricter than comparing floats: it would also catch a 0.0 that became
    // -0.0.
    EXPECT_EQ (std::memcmp (left.data(), dryLeft.data(), 512 * sizeof (float)), 0);
    EXPECT_EQ (std::memcmp (right.data(), dryRight.data(), 512 * sizeof (float)), 0);
    // Attack in 5 samples, then 507 samples of decay toward 0.5.
    EXPECT_NEAR (node.display(), 1.7843f, 2.0e-4f);
}

TEST (FilterNode, EnvelopeNotes)
{
    auto p = params (1.0f, 1500.0f, 1.0f);
    p[4] = 10.0f;  // attack: 480 samples from 0 to 1
    p[5] = 1.0f;
    p[6] = 0.5f;

    {
        SCOPED_TRACE ("a retrigger attacks from the present level");
        Node node;
        // 480 attack samples and a 1 ms decay fit well within 4096, so the level rests at the
        // sustain of 0.5 before the second note.
        node.silence (4096, p, { { on (60), 0 } });
        ASSERT_NEAR (node.display(), 0.5f, 1.0e-4f);
        int samples = 0;
        node.silence (1, p, { { on (64, 5), 0 } });
        // One-sample blocks let the display be read after every sample. Rising by 1/480 per sample
        // from 0.5 takes 240 samples; a restart from 0 would take 480. The cap of 1000 ends the
        // loop if 1 is never reached.
        for (samples = 1; node.display() < 1.0f && samples < 1000; ++samples)
            node.silence (1, p);
        EXPECT_NEAR (samples, 240, 2);
    }
    {
        SCOPED_TRACE ("one of two notes released holds; CC 123 releases at once");
        Node node;
        // Sustain stays at 1 for the scopes below as well, so a held note reads exactly 1 and any
        // release shows as a drop.
        p[6] = 1.0f;
        node.silence (1024, p, { { on (60), 0 }, { on (64), 0 } });
        node.silence (256, p, { { off (60), 0 } });
        EXPECT_EQ (node.display(), 1.0f);
        // The notes came in on channel 1 and this message on channel 3, so the release must not
        // depend on the channel.
        node.silence (1, p, { { juce::MidiMessage::allNotesOff (3), 0 } });
        EXPECT_LT (node.display(), 1.0f);
        // 12 blocks are 49152 samples, about four times the 250 ms release. The level has to end
        // at exactly 0, not just become very small.
        for (int b = 0; b < 12; ++b)
            node.silence (4096, p);
        EXPECT_EQ (node.display(), 0.0f);
    }
    {
        SCOPED_TRACE ("a velocity-0 note-on is a note-off");
        Node node;
        node.silence (1024, p, { { on (60), 0 } });
        node.silence (1, p, { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), 0 } });
        EXPECT_LT (node.display(), 1.0f);
    }
    {
        SCOPED_TRACE ("an attack below one sample reaches 1 at once; events after the sample wait");
        Node node;
        // 0.001 ms is 0.048 of a sample at 48 kHz.
        p[4] = 0.001f;
        node.silence (1, p, { { on (60), 0 } });
        EXPECT_EQ (node.display(), 1.0f);
        Node late;
        late.silence (8, p, { { on (60), 7 } });
        EXPECT_EQ (late.display(), 1.0f);
        Node beyond;
        // In a block of 8, position 7 is the last sample and still counts, while position 8 lies
        // one past the end and must not touch this block.
        beyond.silence (8, p, { { on (60), 8 } });
        EXPECT_EQ (beyond.display(), 0.0f);
    }
}

TEST (FilterNode, SwitchUpdatesCoefficientsAtOnce)
{
    juce::ScopedNoDenormals noDenormals;
    Node node;
    // The first 5 samples leave the old type partway through a 16-sample coefficient interval. If
    // the switch kept that count, the new type would run its first samples on stale coefficients.
    const auto in = noiseSignal (5 + 64, 4, 0.3f);
    std::vector<float> l (in.begin(), in.begin() + 5), r = l;
    node.block (l, r, params (2.0f));
    std::vector<float> left (in.begin() + 5, in.end()), right = left;
    node.block (left, right, params (17.0f));

    // A freshly reset Acid with the same setParams schedule from its first sample.
    flt::Filter acid;
    acid.prepare (48000.0f);
    acid.kind = 16;
    acid.reset();
    std::vector<float> expected;
    for (size_t i = 0; i < left.size(); ++i)
    {
        // The cutoff parameter is the same in both blocks, so the value read after the run holds
        // for the whole reference.
        if (i % 16 == 0)
            acid.setParams (node.filter.smoothedCutoff(), 0.35f);
        // The node has already overwritten left in place, so the input is taken from the untouched
        // copy, past the first 5 samples.
        expected.push_back (acid.process (in[5 + i]));
    }
    expectClose (left, expected, 1.0e-6f, "left");
    expectClose (right, expected, 1.0e-6f, "right");
    // Guards against a match between two silent outputs.
    EXPECT_NE (left[0], 0.0f);
}

TEST (FilterNode, SwitchClearsBothChannelsACutoffChangeDoesNot)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { const char* what; std::vector<Params> after; bool silent; };
    // Going back to LP 24 matters: state left behind in the first filter would only sound again
    // once that type returns. The second case shows that the ringing is real, since a mere cutoff
    // change must keep it.
    const Case cases[] = {
        { "LP 24, then Ladder, then LP 24", { params (12.0f), params (2.0f) }, true },
        { "LP 24 with another cutoff", { params (2.0f, 5000.0f) }, false },
    };
    for (const auto& c : cases)
    {
        Node node;
        auto l = noiseSignal (512, 6), r = noiseSignal (512, 7);
        node.block (l, r, params (2.0f));
        float peak = 0.0f;
        for (const auto& p : c.after)
        {
            std::vector<float> zl (64, 0.0f), zr (64, 0.0f);
            node.block (zl, zr, p);
            for (size_t i = 0; i < zl.size(); ++i)
                peak = std::max ({ peak, std::abs (zl[i]), std::abs (zr[i]) });
        }
        if (c.silent)
            EXPECT_EQ (peak, 0.0f) << c.what;
        else
            EXPECT_GT (peak, 1.0e-3f) << c.what;
    }
}

TEST (FilterNode, EnvelopeMovesTheCutoffUpToTheCap)
{
    juce::ScopedNoDenormals noDenormals;
    struct Case { float cutoff, expected; };
    // The Env amount counts octaves: 50 * 2^8 = 12800. From 200 Hz it would be 51200, so the cap
    // takes over at 21600, which is 0.45 of the sample rate.
    const Case cases[] = { { 50.0f, 12800.0f }, { 200.0f, 21600.0f } };
    for (const auto& c : cases)
    {
        Node node;
        auto p = params (1.0f, c.cutoff, 8.0f);
        p[4] = 0.1f;
        p[6] = 1.0f;
        // The held note brings the level to 1 and the cutoff to its end value. Since silence
        // leaves the filter states at zero, the next block can be compared with a freshly reset
        // filter at a fixed cutoff.
        node.silence (512, p, { { on (60), 0 } }); // the states stay at zero meanwhile
        ASSERT_EQ (node.display(), 8.0f);
        const auto in = noiseSignal (512, 8, 0.2f);
        auto l = in, r = in;
        node.block (l, r, p);
        expectClose (l, classicReference (0, c.expected, 0.35f, in), 1.0e-4f, "left");
        expectClose (r, classicReference (0, c.expected, 0.35f, in), 1.0e-4f, "right");
    }
}

TEST (FilterNode, DriveStage)
{
    juce::ScopedNoDenormals noDenormals;
    const auto in = noiseSignal (256, 10, 0.4f);
    auto driven = in;
    // Dividing by tanh (8) keeps full scale at 1, while small values are lifted: 0.1 becomes
    // 0.664.
    for (auto& x : driven)
        x = std::tanh (8.0f * x) / std::tanh (8.0f);
    EXPECT_NEAR (std::tanh (0.8f) / std::tanh (8.0f), 0.664037f, 1.0e-6f);

    auto modelReference = [&] (float drive) {
        kfl::Model m;
        m.prepare (48000.0f);
        m.mode = 16;
        m.reset();
        std::vector<float> out;
        for (size_t i = 0; i < in.size(); ++i)
        {
            if (i % 16 == 0)
                m.setParams (1500.0f, 0.35f, drive);
            out.push_back (m.process (in[i]));
        }
        return out;
    };

    struct Case { const char* what; float type, drive; std::vector<float> expected; };
    // The second case feeds the shaped signal to the reference, so the drive must come before the
    // filter. The third feeds the plain signal and hands the drive to the model, so the node must
    // not shape it as well.
    const Case cases[] = {
        { "LP 12, drive 0", 1.0f, 0.0f, classicReference (0, 1500.0f, 0.35f, in) },
        { "LP 12, drive 1", 1.0f, 1.0f, classicReference (0, 1500.0f, 0.35f, driven) },
        { "Scream LP takes the drive itself", 34.0f, 1.0f, modelReference (1.0f) },
    };
    for (const auto& c : cases)
    {
        Node node;
        auto p = params (c.type);
        p[8] = c.drive;
        auto l = in, r = in;
        node.block (l, r, p);
        expectClose (l, c.expected, 1.0e-5f, c.what);
    }
}

TEST (FilterNode, CutoffGlidesInLogFrequency)
{
    Node node;
    node.silence (16, params (1.0f, 1500.0f));
    EXPECT_NEAR (node.filter.smoothedCutoff(), 1500.0f, 0.01f);
    node.silence (1, params (1.0f, 15000.0f));
    // One step covers about 1.333 percent of the log distance: 1500 * 10^0.01333 = 1546.75.
    EXPECT_NEAR (node.filter.smoothedCutoff(), 1546.75f, 0.01f);
    node.silence (1199, params (1.0f, 15000.0f));
    // 1200 samples hold 75 steps of 16, and 1 - 0.98667^75 = 0.634, so 1500 * 10^0.634 is about
    // 6460. A glide linear in Hz would already be near 10060.
    EXPECT_NEAR (node.filter.smoothedCutoff(), 6464.0f, 2.0f);

    // OFF and back jumps straight to the parameter.
    node.silence (16, params (0.0f, 15000.0f));
    // A glide carried across OFF would still be in the thousands after one sample.
    node.silence (1, params (1.0f, 300.0f));
    EXPECT_NEAR (node.filter.smoothedCutoff(), 300.0f, 0.01f);
}

// Every type, swept, jumped, plucked and driven, must keep every sample finite and bounded.
TEST (FilterNode, EveryTypeStaysFiniteAndBounded)
{
    juce::ScopedNoDenormals noDenormals;
    constexpr int blockSize = 256;
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int type = 0; type < korvel::numFilterTypes; ++type)
        {
            Filter filter;
            filter.prepare (rate, blockSize);
            juce::MidiBuffer midi;
            filter.midi = &midi;
            // Seeding by type gives a failing type the same noise on every run.
            std::mt19937 rng (static_cast<unsigned> (type * 7 + 1));
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            double phase = 0.0;
            long long sample = 0;
            float worst = 0.0f;
            bool finite = true;

            // The filter, the sine phase and the sample count live outside the lambda, so each
            // stress phase starts from the state the last one left.
            auto block = [&] (const Params& p) {
                std::vector<float> l (blockSize), r (blockSize);
                for (int i = 0; i < blockSize; ++i)
                {
                    l[(size_t) i] = dist (rng);
                    r[(size_t) i] = static_cast<float> (std::sin (phase));
                    phase += 2.0 * 3.14159265358979 * 220.0 / rate;
                }
                filter.process (l.data(), r.data(), blockSize, nullptr, nullptr, korvel::Transport {}, p.data());
                for (int i = 0; i < blockSize; ++i)
                {
                    // finite is tracked apart from the peak because std::max would pass over a NaN
                    // here: comparisons with NaN are false.
                    finite = finite && std::isfinite (l[(size_t) i]) && std::isfinite (r[(size_t) i]);
                    worst = std::max ({ worst, std::abs (l[(size_t) i]), std::abs (r[(size_t) i]) });
                }
                // MIDI is cleared after processing, so events have to be added before the call to
                // block that should play them.
                midi.clear();
                sample += blockSize;
            };

            for (float resonance : { 0.0f, 0.5f, 1.0f })
                for (int b = 0; b < 64; ++b)
                {
                    // Runs from 0 at b = 0 to 1 at b = 31 and 32, then back to 0 at b = 63, which
                    // sweeps the cutoff from 20 Hz to 20 kHz and down again.
                    const float up = b < 32 ? b / 31.0f : (63 - b) / 31.0f;
                    auto p = params ((float) type, 20.0f * std::pow (1000.0f, up));
                    p[2] = resonance;
                    block (p);
                }
            for (int b = 0; b < 32; ++b)
            {
                auto p = params ((float) type, b % 2 == 0 ? 20.0f : 20000.0f);
                p[2] = (dist (rng) + 1.0f) * 0.5f;
                block (p);
            }
            // Short notes every 1500 samples, each with the other envelope sign.
            for (float cutoff : { 20.0f, 400.0f })
            {
                const long long start = sample;
                for (int b = 0; b < 96; ++b)
                {
                    const long long next = ((sample - start) / 1500 + 1) * 1500 + start;
                    const long long noteIndex = (sample - start) / 1500;
                    // The margin of 16 keeps a note-off in the same block as its note-on. For a
                    // block starting at 1280, the note at 1500 lies 220 samples in and ends at
                    // 236.
                    if (next - sample < blockSize - 16)
                    {
                        const int at = (int) (next - sample);
                        midi.addEvent (on (60), at);
                        midi.addEvent (off (60), at + 16);
                    }
                    // From 400 Hz, eight octaves up aim at 102400 Hz and eight down at about 1.6
                    // Hz, far outside the normal cutoff range.
                    auto p = params ((float) type, cutoff, noteIndex % 2 == 0 ? 8.0f : -8.0f);
                    p[2] = 1.0f;
                    p[4] = 0.1f;
                    p[5] = 2.0f;
                    p[6] = 0.0f;
                    p[7] = 2.0f;
                    block (p);
                }
            }
            for (int b = 0; b < 32; ++b)
            {
                auto p = params ((float) type, 800.0f);
                p[2] = 1.0f;
                // Drive jumps between its ends at every block while the resonance stays at full.
                p[8] = b % 2 == 0 ? 1.0f : 0.0f;
                block (p);
            }
            EXPECT_TRUE (finite) << "type " << type << " at " << rate;
            EXPECT_LE (worst, 1000.0f) << "type " << type << " at " << rate;
        }
    }
}
