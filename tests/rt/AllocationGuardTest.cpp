#include "alloc/HeapWatch.h"
#include "support/HeavySet.h"

#include "engine/Params.h"
#include "link/Link.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>

using namespace korvel;

namespace
{
/** The uid of the first node of type in channel c's graph, or 0. */
int nodeOfType (Engine& e, int c, int type)
{
    for (auto& n : e.graphs[c].nodes)
        if (n->type == type)
            return n->uid;
    return 0;
}

/** What the host hands in at block i of the played ten seconds: links moved by controllers
    every eighth block, and a chord key struck and released every 40 blocks. */
void fillMidi (juce::MidiBuffer& midi, int i, int chordLow)
{
    midi.clear();
    if (i % 8 == 0)
    {
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, (i * 5) % 128), 17);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 21, (i * 3) % 128), 100);
        midi.addEvent (juce::MidiMessage::controllerEvent (1, 22, (i / 8) % 128), 300);
        midi.addEvent (juce::MidiMessage::controllerEvent (2, 7, 64 + (i / 8) % 64), 400);
    }
    const int key = chordLow + (i / 40 * 5) % 25;
    if (i % 40 == 0)
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 50);
    else if (i % 40 == 20)
        midi.addEvent (juce::MidiMessage::noteOff (1, key), 50);
}
} // namespace

TEST (AllocationGuard, TenSecondsOfTheHeavySetMakeNoHeapCallOnTheAudioThread)
{
    if (! test::HeapWatch::available())
        GTEST_SKIP() << "a sanitizer brings its own malloc, which the watch cannot see; the Release build runs this test";

    test::HeavySet set;
    ASSERT_EQ (set.build (juce::File (KORVEL_FIXTURE_DIR)), "");
    auto& e = set.engine();
    auto& proc = set.proc();

    // Links: a filter cutoff, a macro, channel 5's pattern variation, and channel 2's volume
    // through MIDI channel 2; the chord keyboard takes the rest.
    const int filterUid = nodeOfType (e, 0, graph::filter);
    ASSERT_NE (filterUid, 0);
    ASSERT_GE (proc.linkSource ({ 2, 0, 74 }, { link::Target::nodeParam, 0, filterUid, 1 }), 0);
    ASSERT_GE (proc.linkSource ({ 2, 0, 21 }, { link::Target::macro, 1, 0 }), 0);
    ASSERT_GE (proc.linkSource ({ 2, 0, 22 }, { link::Target::variation, 4, 0 }), 0);
    ASSERT_GE (proc.linkSource ({ 2, 1, 7 }, { link::Target::chanParam, 1, chan::volume }), 0);
    e.master[mst::midiChord].store (1.0f);
    const int chordLow = (int) std::lround (e.master[mst::chordLow].load());
    const float cutoffBefore = e.graphs[0].find (filterUid)->get (1);

    juce::MidiBuffer midi;
    midi.ensureSize (4096);
    set.renderBlock (midi); // warm-up

    // Ten seconds: the own clock, then the host's transport (FOLLOW DAW) from 3 s, the host
    // stopping everything at 6 s, and starting again at 7.5 s.
    const int blocks = (int) std::ceil (10.0 * test::HeavySet::kRate / test::HeavySet::kBlock);
    const int second = (int) (test::HeavySet::kRate / test::HeavySet::kBlock);
    std::set<int> slotsPlayed[kNumChannels];
    bool finite = true, hostFollowed = false, stopped = false;
    test::HeapWatch heap;
    heap.disarm();
    for (int i = 0; i < blocks; ++i)
    {
        if (i == 3 * second)
        {
            e.master[mst::followDaw].store (1.0f);
            set.host.setTransport (132.0, 16.0, true);
        }
        else if (i == 6 * second)
        {
            set.host.setTransport (132.0, 40.0, false);
            e.play.store (false);
        }
        else if (i == 15 * second / 2)
            set.host.setTransport (132.0, 48.0, true);
        fillMidi (midi, i, chordLow);

        heap.arm();
        auto& out = set.renderBlock (midi);
        heap.disarm();

        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < out.getNumSamples(); ++s)
                finite = finite && std::isfinite (out.getSample (ch, s));
        for (int c = 0; c < kNumChannels; ++c)
            slotsPlayed[c].insert (e.sequencer.chans[c].playingSlot.load());
        hostFollowed = hostFollowed || (e.playing.load() && e.bpm.load() == 132.0);
        stopped = stopped || (i > 6 * second && ! e.playing.load());
    }

    // The Fixture Synth's JUCE VST3 wrapper copies a channel map on every block: that is the
    // plug-in's business, not the host's, and it is shown but not held against the host.
    const long own = heap.pluginCalls(), host = heap.count() - own;
    if (host > 0)
        heap.print (2, false);
    EXPECT_EQ (host, 0) << "heap calls of the host on the audio thread; their stacks are on stderr";
    if (own > 0)
        std::printf ("%ld heap calls of the hosted plug-ins' own\n", own);

    // The ten seconds did what they were meant to.
    EXPECT_TRUE (finite);
    EXPECT_TRUE (hostFollowed);
    EXPECT_TRUE (stopped);
    EXPECT_TRUE (e.playing.load());
    for (int c = 0; c < kNumChannels; ++c)
    {
        EXPECT_GE (slotsPlayed[c].size(), 3u) << "channel " << c + 1;
        EXPECT_GT (e.channels[c].peakL.load() + e.channels[c].peakR.load(), 0.0f) << "channel " << c + 1;
    }
    EXPECT_NE (e.graphs[0].find (filterUid)->get (1), cutoffBefore);
    EXPECT_GE (e.chordNote.load(), chordLow);
    EXPECT_NE (e.channels[1].params[chan::volume].load(), chanParamInfo (chan::volume).defaultValue);
}
