/*
 * Renders whole segments and checks what comes out of the channels. The first test goes all the
 * way through an offline host, with an installed plug-in, a sequencer pattern and the mixer; the
 * order test needs only graphs and their sidechain masks. The others share a fixture that calls
 * Engine::processSegment directly and reads each graph's output from chanOut. State such as
 * feedback captures, sidechain buses, peaks and pending notes lives on between segments, so most
 * of them render several in a row and each result depends on the ones before it.
 */
#include "RenderFixtures.h"

#include "engine/ChannelRender.h"
#include "support/Fixtures.h"
#include "support/Messages.h"
#include "support/OfflineHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

using namespace korvel;
using namespace korvel::graph;

namespace
{
constexpr int kBlock = 512;

/** An engine prepared at 48 kHz and 512 samples, every graph emptied to its Output. */
class RenderTest : public ::testing::Test
{
protected:
    // Clearing leaves each graph with its Output alone, at nodes[0]. Nodes are added behind it, so
    // the first one a test adds is nodes[1].
    RenderTest()
    {
        host.prepare (48000.0, kBlock);
        for (auto& g : e().graphs)
            g.clear();
    }

    Engine& e() { return host.engine(); }
    Graph& graph (int c) { return e().graphs[c]; }
    Node* add (int c, int type, float x = 400.0f) { return graph (c).addNode (type, { x, 220.0f }, true); }
    int outputOf (int c) { return graph (c).nodes[0]->uid; }

    // Renders one segment with live MIDI and an empty second MIDI buffer. The left and right
    // buffers are only handed over; the tests read the channels' own outputs instead.
    void segment (const juce::MidiBuffer& live = {}, int n = kBlock)
    {
        e().processSegment (left.data(), right.data(), n, live, none, 0, transport);
    }

    /** Sample i of channel c's graph output in the last segment. */
    float chanOut (int c, int i = 0, int ch = 0) { return e().chanOut[c].getSample (ch, i); }

    test::OfflineHost host;
    Transport transport;
    juce::MidiBuffer none;
    std::vector<float> left = std::vector<float> (kBlock), right = std::vector<float> (kBlock);
};

/** A Sidechain In node of g listening to channel k, wired to dst (the Output when 0) when wired. */
Node* listenTo (Graph& g, int k, bool wired = true, bool on = true, int dst = 0)
{
    auto* in = g.addNode (key, { 40.0f, 400.0f }, true);
    // A Sidechain In has one switch per channel at 0 to 7; the matching gains in dB follow from
    // index 8.
    in->params[(size_t) k] = 1.0f;
    in->on = on;
    if (wired)
        g.connect (in->uid, dst != 0 ? dst : g.nodes[0]->uid, 0);
    return in;
}

/** Wires a Sidechain Out after src in g. */
void sendSide (Graph& g, int src)
{
    // The Sidechain Out needs no wire onward: a plan runs it even though it does not lead to the
    // Output.
    auto* out = g.addNode (scout, { 2000.0f, 400.0f }, true);
    g.connect (src, out->uid, 0);
}

} // namespace

TEST (RenderEndToEnd, PatternNotePlaysThroughTheHostedInstrumentAtVolumeAndPan)
{
    // Both rows come from a source level of 0.5567770. Channel 0 scales it by -6 dB (0.5011872),
    // and pan 0.5 by cos 67.5° = 0.3826834 on the left and sin 67.5° = 0.9238795 on the right,
    // giving 0.1067876 and 0.2578081. Channel 1, hard left, adds the full 0.5567770 to the left
    // and nothing to the right.
    const struct
    {
        bool secondChannel; // channel 1 plays the same pattern, hard left at 0 dB
        float left, right;
    } cases[] = {
        { false, 0.1067876f, 0.2578081f },
        { true, 0.6635646f, 0.2578081f },
    };
    const auto bundle = test::installFixture ("FixtureLevel");
    for (const auto& c : cases)
    {
        // A new host for each case, so that neither the peaks nor the playing position carry over.
        test::OfflineHost host;
        host.prepare (48000.0, kBlock);
        auto& e = host.engine();
        seq::Pattern pattern;
        pattern.notes = { { 96, 48, 60, 100 } };

        const int channelsUsed = c.secondChannel ? 2 : 1;
        for (int ch = 0; ch < channelsUsed; ++ch)
        {
            auto& g = e.graphs[ch];
            g.clear();
            auto* vst = g.addNode (vsti, { 40.0f, 220.0f }, true);
            ASSERT_EQ (g.connect (vst->uid, g.nodes[0]->uid, 0), 0);
            // The callback replaces this text, so the wait below can tell a load that has finished
            // from one that has not reported yet.
            juce::String error = "not called";
            host.proc().loadNodePlugin (ch, vst->uid, { bundle, {} }, [&] (const juce::String& text) { error = text; });
            ASSERT_TRUE (test::pumpUntil ([&] { return error != "not called"; }, 20000));
            ASSERT_EQ (error, "");
            e.sequencer.set (ch, 0, pattern);
        }
        // These are plain values, in dB and -1..1, stored without going through the 0..1 law.
        e.channels[0].params[chan::volume] = -6.0f;
        e.channels[0].params[chan::pan] = 0.5f;
        e.channels[1].params[chan::pan] = -1.0f;
        // Set last, once plug-ins, patterns and levels are in place, so that the first block
        // rendered is the start of the song.
        e.play = true;

        // Tick 96 at 120 BPM is one quarter note, 24000 samples; 48 ticks last 12000.
        int firstSound = -1, lastSound = -1, wrong = 0;
        // 80 blocks make 40960 samples, which leaves almost 5000 after the note's end to catch one
        // that hangs.
        for (int at = 0; at < 40 * 1024; at += kBlock)
        {
            auto& out = host.run (kBlock);
            for (int i = 0; i < kBlock; ++i)
            {
                const float l = out.getSample (0, i), r = out.getSample (1, i);
                if (l == 0.0f && r == 0.0f)
                    continue;
                if (firstSound < 0)
                    firstSound = at + i;
                lastSound = at + i;
                if (std::abs (l - c.left) > 1.0e-6f || std::abs (r - c.right) > 1.0e-6f)
                    ++wrong;
            }
        }
        // Sample 24000 lies 448 samples into its block and the note ends 160 samples into another,
        // so a start or end moved to a block edge would fail.
        EXPECT_EQ (firstSound, 24000) << c.secondChannel;
        EXPECT_EQ (lastSound, 35999) << c.secondChannel;
        EXPECT_EQ (wrong, 0) << c.secondChannel;
        // The channel's peaks are the same in both cases, as channel 1 is mixed in without passing
        // through channel 0.
        EXPECT_NEAR (e.channels[0].peakL.load(), 0.1067876f, 1.0e-6f);
        EXPECT_NEAR (e.channels[0].peakR.load(), 0.2578081f, 1.0e-6f);
    }
}

TEST (RenderOrder, ListenersRunAfterTheirSourcesAndCyclesBreakAtTheLowest)
{
    struct Listen
    {
        int channel, source;
        bool wired = true, on = true;
    };
    // Each turn takes the lowest channel whose sources have all run. For 3 <- 4 <- 6 that gives 0,
    // 1, 2, then 5 and 6 because 3 and 4 still wait, then 4, 3 and at last 7. When all that are
    // left wait for each other, the lowest of them goes first, as 2 does before 5.
    const struct
    {
        const char* name;
        std::vector<Listen> listens;
        std::array<int, 8> order;
    } cases[] = {
        { "none", {}, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { "2 and 5 hear each other", { { 2, 5 }, { 5, 2 } }, { 0, 1, 3, 4, 6, 7, 2, 5 } },
        { "0 hears 7", { { 0, 7 } }, { 1, 2, 3, 4, 5, 6, 7, 0 } },
        { "a chain 3 <- 4 <- 6", { { 3, 4 }, { 4, 6 } }, { 0, 1, 2, 5, 6, 4, 3, 7 } },
        { "a Sidechain In that is off", { { 0, 7, true, false } }, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { "a Sidechain In not in the plan", { { 0, 7, false } }, { 0, 1, 2, 3, 4, 5, 6, 7 } },
        { "a channel hearing itself", { { 3, 3 } }, { 0, 1, 2, 3, 4, 5, 6, 7 } },
    };
    for (const auto& c : cases)
    {
        auto graphs = std::make_unique<Graph[]> (8);
        for (int ch = 0; ch < 8; ++ch)
            graphs[(size_t) ch].clear();
        for (const auto& l : c.listens)
            listenTo (graphs[(size_t) l.channel], l.source, l.wired, l.on);
        // Each mask tells which channels a graph listens to. A Sidechain In that is off or not
        // wired must not hold its channel back, nor may a channel wait for itself.
        std::array<int, 8> masks {};
        for (int ch = 0; ch < 8; ++ch)
            masks[(size_t) ch] = sidechainMask (graphs[(size_t) ch], ch);
        EXPECT_EQ (processingOrder (masks), c.order) << c.name;
    }
}

TEST_F (RenderTest, SidechainCycleHearsThePreviousSegmentOneWayAndThisOneTheOther)
{
    // Channel 2 sends source a and hears channel 5; channel 5 sends b and hears channel 2.
    auto* a = test::levelSourceInto (graph (2), 0.0f, -1);
    auto* b = test::levelSourceInto (graph (5), 0.0f, -1);
    sendSide (graph (2), graph (2).nodes[1]->uid);
    sendSide (graph (5), graph (5).nodes[1]->uid);
    listenTo (graph (2), 5);
    listenTo (graph (5), 2);

    float previousB = 0.0f; // channel 5's bus before the first segment
    for (int s = 1; s <= 4; ++s)
    {
        // The two sources differ in sign and change with every segment. In the second, a is 0.2
        // and b is -0.1: channel 2 runs first and still hears b's earlier -0.05, while channel 5
        // already hears 0.2.
        a->level = 0.1f * (float) s;
        b->level = -0.05f * (float) s;
        segment();
        EXPECT_FLOAT_EQ (chanOut (2, 0), previousB) << s;
        EXPECT_FLOAT_EQ (chanOut (2, kBlock - 1, 1), previousB) << s;
        EXPECT_FLOAT_EQ (chanOut (5, 0), a->level.load()) << s;
        EXPECT_FLOAT_EQ (chanOut (5, kBlock - 1, 1), a->level.load()) << s;
        previousB = b->level;
    }
}

TEST_F (RenderTest, SidechainGainScalesTheSourceAndSilencesAtMinusSixty)
{
    // At -59.9 dB the plain conversion would give about 0.001, far above the tolerance, so the
    // bottom of the range has to be true silence. At -6 dB the listener hears 0.5 * 0.5011872,
    // about 0.2506.
    const struct
    {
        float db, gain;
    } cases[] = { { -60.0f, 0.0f }, { -59.9f, 0.0f }, { -6.0f, 0.5011872f }, { 0.0f, 1.0f } };

    auto* source = test::levelSourceInto (graph (3), 0.5f, -1);
    sendSide (graph (3), graph (3).nodes[1]->uid);
    auto* in = listenTo (graph (2), 3);
    in->params[2] = 1.0f; // its own channel's switch is ignored
    for (const auto& c : cases)
    {
        in->params[8 + 3] = c.db;
        segment();
        EXPECT_NEAR (chanOut (2, 0), c.gain * source->level, 1.0e-6f) << c.db;
        EXPECT_NEAR (chanOut (2, 100, 1), c.gain * source->level, 1.0e-6f) << c.db;
    }
}

TEST_F (RenderTest, BusyGraphIsSilentAndKeepsItsNoteForTheNextSegment)
{
    auto* source = test::levelSourceInto (graph (1), 0.25f);
    auto* gateNode = add (1, gate);
    auto dsp = std::make_unique<test::RecordingDsp>();
    // The node owns the recorder from the next line on; this pointer stays good for as long as the
    // node keeps it.
    auto* recorder = dsp.get();
    gateNode->dsp = std::move (dsp);
    graph (1).connect (gateNode->uid, outputOf (1), 0);

    juce::MidiBuffer live;
    live.addEvent (juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), 10); // MIDI channel 2: channel index 1
    // The lock is held by the very thread that renders, so a render that waited for it would never
    // return. It has to give up on the graph for this segment.
    graph (1).lock.enter();
    segment (live);
    graph (1).lock.exit();

    EXPECT_EQ (e().chanOut[1].getMagnitude (0, kBlock), 0.0f);
    EXPECT_EQ (e().chanOut[1].getMagnitude (1, 0, kBlock), 0.0f);
    // The sidechain bus still covers the full segment, although the graph did not run.
    EXPECT_EQ (e().sideCount[1].load(), kBlock);
    EXPECT_TRUE (graph (1).noteArrived.load());
    EXPECT_EQ (recorder->calls, 0);
    EXPECT_EQ (source->noteOns, 0);

    // No MIDI is passed this time, so the note-on the effect gets can come only from the
    // noteArrived flag left standing above.
    segment();
    EXPECT_FALSE (graph (1).noteArrived.load());
    EXPECT_EQ (recorder->noteOns, 1);
    EXPECT_FLOAT_EQ (chanOut (1, kBlock - 1), 0.25f);
    segment();
    EXPECT_EQ (recorder->noteOns, 1); // taken once
}

TEST_F (RenderTest, FeedbackOutputsThePreviousSegmentAtItsSignedLevel)
{
    auto* fbNode = add (0, feedback);
    fbNode->params[0] = 0.5f;
    fbNode->params[1] = 1.0f; // Invert
    auto* source = test::levelSourceInto (graph (0), 0.2f, fbNode->uid);
    ASSERT_EQ (graph (0).connect (fbNode->uid, outputOf (0), 0), 0);

    // The source is wired to the Feedback alone. This segment captures 0.2, which the next one
    // puts out as -0.5 * 0.2 = -0.1 while capturing 0.4. With Level held to 1, the third gives
    // -0.4.
    segment();
    EXPECT_EQ (e().chanOut[0].getMagnitude (0, kBlock), 0.0f); // nothing captured since prepare
    source->level = 0.4f;
    segment();
    EXPECT_FLOAT_EQ (chanOut (0, 0), -0.1f);
    EXPECT_FLOAT_EQ (chanOut (0, kBlock - 1, 1), -0.1f);
    fbNode->params[0] = 3.0f; // Level is held to 0..1
    segment();
    EXPECT_FLOAT_EQ (chanOut (0, 0), -0.4f);
    // Switched off, a Feedback is silent; it does not pass its input on as an effect does.
    fbNode->on = false;
    segment();
    EXPECT_EQ (e().chanOut[0].getMagnitude (0, kBlock), 0.0f);
}

TEST_F (RenderTest, BuiltInEffectGetsItsSnapshotKeysMidiAndNoteOn)
{
    const struct
    {
        int type;
        bool keyed;
    } cases[] = { { dyneq, true }, { gate, false } };
    for (const auto& c : cases)
    {
        graph (0).clear();
        auto* fx = add (0, c.type, 600.0f);
        auto dsp = std::make_unique<test::RecordingDsp>();
        auto* recorder = dsp.get();
        fx->dsp = std::move (dsp);
        test::levelSourceInto (graph (0), 0.3f, fx->uid);
        // Built by hand because levelSourceInto wires to pin 0, and this source belongs on pin 1,
        // the key input. For the gate it stays unwired, so the effect gets null keys, recorded as
        // -1.
        auto* keySource = add (0, vsti, 40.0f);
        auto instance = std::make_unique<test::LevelSource>();
        instance->level = 0.7f;
        graph (0).setPlugin (keySource->uid, test::hostedOf (std::move (instance)));
        if (c.keyed)
        {
            ASSERT_EQ (graph (0).connect (keySource->uid, fx->uid, 1), 0);
        }
        ASSERT_EQ (graph (0).connect (fx->uid, outputOf (0), 0), 0);
        const int count = builtInCount (c.type);
        for (int i = 0; i < count; ++i)
            fx->set (i, fx->get (i) * 0.5f); // values that are not the table's

        juce::MidiBuffer live;
        live.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 3);
        segment (live);

        ASSERT_EQ (recorder->calls, 1) << c.type;
        EXPECT_EQ (recorder->samples, kBlock);
        EXPECT_EQ (recorder->noteOns, 1);
        // The address is compared: the effect gets the channel's own MIDI buffer and not a copy.
        EXPECT_EQ (recorder->seenMidi, &e().chanMidi[0]);
        EXPECT_EQ (recorder->keyLeft, c.keyed ? 0.7f : -1.0f);
        EXPECT_EQ (recorder->keyRight, c.keyed ? 0.7f : -1.0f);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ (recorder->snapshot[(size_t) i], fx->get (i)) << c.type << " " << i;
        EXPECT_FLOAT_EQ (chanOut (0, 0), 0.3f); // the effect runs on a copy of its input

        // Off, the effect is not called at all, so its count stays at 1 while its input still
        // reaches the Output.
        fx->on = false;
        segment();
        EXPECT_EQ (recorder->calls, 1);
        EXPECT_FLOAT_EQ (chanOut (0, kBlock - 1), 0.3f);
    }
}

TEST_F (RenderTest, EffectPluginNeverHearsMidiItWroteItself)
{
    auto instance = std::make_unique<test::NoteWritingEffect>();
    auto* effect = instance.get();
    auto* fx = add (0, vstfx);
    graph (0).setPlugin (fx->uid, test::hostedOf (std::move (instance)));
    test::levelSourceInto (graph (0), 0.5f, fx->uid);
    ASSERT_EQ (graph (0).connect (fx->uid, outputOf (0), 0), 0);

    juce::MidiBuffer live;
    live.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 0); // for the VSTi only
    // One segment would not be enough: the effect writes its note after counting, so a note left
    // in its buffer would be counted in the next segment at the earliest.
    for (int s = 0; s < 3; ++s)
        segment (live);
    EXPECT_EQ (effect->received, 0);
    EXPECT_FLOAT_EQ (chanOut (0, 0), 0.5f);
}

TEST_F (RenderTest, EachInstrumentHearsTheSegmentsNotesAndPeaksOnlyRise)
{
    auto* first = test::levelSourceInto (graph (0), 0.5f);
    auto* second = test::levelSourceInto (graph (0), 0.25f);
    juce::MidiBuffer live;
    live.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90), 5);
    live.addEvent (juce::MidiMessage::noteOn (1, 65, (juce::uint8) 90), 6);
    segment (live);
    // LevelSource empties the MIDI buffer it is given, so the second instrument can count both
    // notes only if each one gets its own copy.
    EXPECT_EQ (first->noteOns, 2);
    EXPECT_EQ (second->noteOns, 2); // the first one's play left the channel's MIDI alone
    EXPECT_FLOAT_EQ (chanOut (0, 0), 0.75f);

    auto& firstNode = *graph (0).nodes[1];
    EXPECT_FLOAT_EQ (firstNode.peak.load(), 0.5f);
    // A quieter segment leaves the peak at 0.5. It falls only when a reader resets it, as the
    // exchange calls in the last test do.
    first->level = 0.1f;
    segment();
    EXPECT_FLOAT_EQ (firstNode.peak.load(), 0.5f);
    EXPECT_EQ (graph (0).nodes[0]->peak.load(), 0.0f); // an Output keeps none
}

TEST_F (RenderTest, AlignmentDelayHoldsTheChannelBackByItsLength)
{
    test::levelSourceInto (graph (4), 0.5f);
    // The channel's first 100 samples, 0 to 99, come from the empty tail, and the source starts at
    // sample 100.
    graph (4).setTailDelay (100);
    segment();
    EXPECT_EQ (chanOut (4, 99), 0.0f);
    EXPECT_EQ (chanOut (4, 99, 1), 0.0f);
    EXPECT_FLOAT_EQ (chanOut (4, 100), 0.5f);
    EXPECT_FLOAT_EQ (chanOut (4, kBlock - 1, 1), 0.5f);
}

TEST_F (RenderTest, SwitchedOffEffectsPassTheirInputOnWithItsPeak)
{
    // source -> a -> b -> Output, a also into a Feedback loop into the Output, and a joining
    // wire from the source into b: every effect off, so each only passes its input on.
    auto* a = add (0, filter, 600.0f);
    auto* b = add (0, vowel, 800.0f);
    auto* loop = add (0, feedback, 800.0f);
    loop->params[0] = 1.0f;
    auto* source = test::levelSourceInto (graph (0), 0.25f, a->uid);
    // The source was added last, so it is the node at the back.
    const int sourceUid = graph (0).nodes.back()->uid;
    a->on = false;
    b->on = false;
    for (auto [from, to] : { std::pair { a->uid, b->uid }, { b->uid, outputOf (0) }, { a->uid, loop->uid }, { loop->uid, outputOf (0) } })
        ASSERT_EQ (graph (0).connect (from, to, 0), 0);

    segment();
    EXPECT_FLOAT_EQ (chanOut (0, kBlock - 1, 1), 0.25f); // the loop has captured nothing yet
    EXPECT_FLOAT_EQ (a->peak.load(), 0.25f);
    EXPECT_FLOAT_EQ (b->peak.load(), 0.25f);

    source->level = 0.5f;
    // Adding a wire between segments must not lose what the loop captured: its 0.25 is part of the
    // sum checked below.
    ASSERT_EQ (graph (0).connect (sourceUid, b->uid, 0), 0);
    segment();
    EXPECT_FLOAT_EQ (chanOut (0, 0), 1.25f); // b's 0.5 + 0.5, and the 0.25 the loop took from a
    // Reading with exchange resets the peaks, without which the lower values of the next segment
    // would stay hidden behind these.
    EXPECT_FLOAT_EQ (a->peak.exchange (0.0f), 0.5f);
    EXPECT_FLOAT_EQ (b->peak.exchange (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (loop->peak.exchange (0.0f), 0.25f);

    // The source's 0.125 reaches b twice, through a and directly, which makes 0.25; the loop adds
    // the 0.5 that a put out one segment earlier.
    source->level = 0.125f;
    segment();
    EXPECT_FLOAT_EQ (chanOut (0, kBlock - 1), 0.75f); // 0.25 through b, 0.5 from the loop
    EXPECT_FLOAT_EQ (a->peak.load(), 0.125f);
    EXPECT_FLOAT_EQ (b->peak.load(), 0.25f);
}
