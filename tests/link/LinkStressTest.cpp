/*
 * Runs the link step on a second thread while the test's own thread assigns, edits, loads, clears
 * and pumps the same table. The two sides meet only in the engine, and no order between them is
 * set up until the final join. The test then checks that the first channel's parameters, the tempo
 * and a pattern selection are still within their ranges.
 */
#include "support/OfflineHost.h"
#include "link/LinkStep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace korvel;
using link::Target;

// The link step on an audio-like thread while the message thread edits, loads and pumps the
// table: run under ThreadSanitizer, nothing may race, and every value stays in range.
TEST (LinkStress, StepRunsWhileTheTableChanges)
{
    KorvelProcessor p;
    auto& e = *p.engine;
    int filterUid = 0;
    for (auto& n : e.graphs[0].nodes)
        if (n->type == graph::filter)
            filterUid = n->uid;

    const Target targets[] = {
        { Target::chanParam, 0, chan::volume }, { Target::masterParam, 0, mst::tempo }, { Target::macro, 0, 1 },
        { Target::bank, 1, 0 }, { Target::variation, 1, 0 }, { Target::nodeParam, 0, filterUid, 1, "cut" },
        { Target::nodeOn, 0, filterUid }, { Target::pluginParam, 8, 4, 0 }, { Target::pluginOn, 0, 3 },
    };
    const auto map = juce::parseXML ("<KORVEL_MIDI_MAP version=\"1\">"
                                     "<LINK target=\"ch1.n" + juce::String (filterUid) + ".res\" source=\"cc\" number=\"3\"/>"
                                     "<LINK target=\"ch2.macro1\" source=\"note\" number=\"4\" mode=\"toggle\"/>"
                                     "<LINK target=\"transport.rewind\" source=\"cc\" number=\"5\" mode=\"push\"/>"
                                     "</KORVEL_MIDI_MAP>");
    // Has to be checked before the thread starts: an assert returns from the test, and destroying
    // a thread that was not joined ends the program.
    ASSERT_NE (map, nullptr);

    std::atomic<bool> done { false };
    std::thread audio ([&]
    {
        // Runs until the editing is done and for at least 20000 messages, whichever is later.
        for (int i = 0; ! done.load() || i < 20000; ++i)
        {
            const int number = i % 8;
            // Odd i sends a controller, i = 2 or 6 (mod 8) a note-on, and i = 0 or 4 a note-off.
            const auto message = (i & 1) ? juce::MidiMessage::controllerEvent (1, number, i % 128)
                               : (i & 2) ? juce::MidiMessage::noteOn (1, number, (juce::uint8) 100)
                                         : juce::MidiMessage::noteOff (1, number);
            link::applyMessage (e, message);
        }
    });

    for (int round = 0; round < 300; ++round)
    {
        // An even sum links a note with an even number, an odd sum a controller with an odd
        // number, matching what the other thread sends. Round 3 with t = 2 links controller 5 in
        // mode 2.
        for (int t = 0; t < (int) std::size (targets); ++t)
            e.links.assign ({ 1 + (round + t) % 2, 0, (round + t) % 8 }, targets[t], (round + t) % 3);
        e.links.setMode (round % 256, round % 3);
        e.links.clear (targets[round % std::size (targets)]);
        if (round % 10 == 0)
            e.links.fromXml (*map);
        if (round % 50 == 0)
            e.links.clearAll();
        if (round % 25 == 0)
            p.armLinkLearn (targets[0]);
        p.pumpLinks();
    }
    done = true;
    // The processor must outlive the thread that uses its engine.
    audio.join();

    for (int i = 0; i < kNumChanParams; ++i)
    {
        const auto& row = chanParamInfo (i);
        EXPECT_GE (e.channels[0].params[i].load(), row.min);
        EXPECT_LE (e.channels[0].params[i].load(), row.max);
    }
    EXPECT_GE (e.master[mst::tempo].load(), 40.0f);
    EXPECT_LE (e.master[mst::tempo].load(), 240.0f);
    EXPECT_GE (e.sequencer.chans[1].selected.load(), 0);
    EXPECT_LE (e.sequencer.chans[1].selected.load(), 31);
}
