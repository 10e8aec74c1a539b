/*
 * Runs the engine block by block through an offline host and checks what each block leaves behind:
 * clock position, transport, bar start, routed MIDI and controller learning. The tests write
 * engine fields such as play, ownPpq and master directly, call host.run, then read the fields
 * back. State carries over from block to block within a test, so several cases depend on what the
 * one before them left.
 */
#include "support/OfflineHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace korvel;

namespace
{
// Gives the bytes of each message as ints, so whole buffers compare with == and a mismatch prints
// as numbers. Sample positions are dropped; tests that care about timing read samplePosition
// themselves.
std::vector<std::vector<int>> messagesOf (const juce::MidiBuffer& b)
{
    std::vector<std::vector<int>> r;
    for (const auto meta : b)
        r.emplace_back (meta.data, meta.data + meta.numBytes);
    return r;
}

juce::MidiBuffer midiOf (std::initializer_list<std::pair<int, std::vector<juce::uint8>>> events)
{
    juce::MidiBuffer b;
    for (const auto& [position, bytes] : events)
        b.addEvent (bytes.data(), (int) bytes.size(), position);
    return b;
}

class BlockDriverTest : public ::testing::Test
{
protected:
    // 480 samples at 48 kHz are 10 ms, the block length behind most expected positions below.
    // Tests that need longer blocks call prepare again.
    BlockDriverTest() { host.prepare (48000.0, 480); }

    Engine& e() { return host.engine(); }

    test::OfflineHost host;
};
} // namespace

TEST_F (BlockDriverTest, OwnClockRunsAtTheClampedTempoWhilePlayIsOn)
{
    struct Case
    {
        float tempo;
        int blocks;
        double expected;
    };
    // A block adds samples * tempo / (60 * rate) quarter notes: 480 * 240 / 2880000 = 0.04. Tempo
    // 300 is held at 240 and gives the same 0.04; tempo 10 is raised to 40, so ten blocks reach
    // about 0.0667.
    const Case cases[] = { { 240, 1, 0.04 }, { 300, 1, 0.04 }, { 10, 10, 10 * 480 * 40 / (60.0 * 48000) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "tempo " << c.tempo);
        e().ownPpq = 0.0;
        e().play = true;
        e().master[mst::tempo] = c.tempo;
        for (int i = 0; i < c.blocks; ++i)
            host.run (480);
        EXPECT_NEAR (e().ownPpq, c.expected, 1.0e-12);
        EXPECT_TRUE (e().playing.load());
    }

    e().play = false;
    host.run (480);
    EXPECT_NEAR (e().ownPpq, cases[2].expected, 1.0e-12); // stopped: keeps its place
    EXPECT_EQ (e().step.load(), -1);
}

TEST_F (BlockDriverTest, FollowDawTakesTheHostThenTheOwnClockCarriesOn)
{
    e().master[mst::followDaw] = 1.0f;
    host.setTransport (120.0, 7.5, true);
    host.run (480);
    EXPECT_TRUE (e().playing.load());
    EXPECT_DOUBLE_EQ (e().ppq.load(), 7.5);
    // Position 7.5 is 30 sixteenths, which wraps to 14 in a bar of 16 steps.
    EXPECT_EQ (e().step.load(), 14);
    // While the host plays, the own clock is set to the host's position, so it can go on from
    // there once the host stops.
    EXPECT_DOUBLE_EQ (e().ownPpq, 7.5);

    // The stopped host reports position 0, which is ignored, but its tempo still counts. ppq holds
    // where the block began, 7.5, while ownPpq has already moved past the block by 480 * 100 /
    // 2880000, about 0.0167.
    host.setTransport (100.0, 0.0, false);
    e().play = true;
    host.run (480);
    EXPECT_DOUBLE_EQ (e().ppq.load(), 7.5);
    EXPECT_DOUBLE_EQ (e().bpm.load(), 100.0);
    EXPECT_NEAR (e().ownPpq, 7.5 + 480 * 100 / (60.0 * 48000), 1.0e-12);

    // A host position without a tempo counts as 120 for the own clock.
    host.head.position = {};
    host.run (480);
    EXPECT_DOUBLE_EQ (e().hostBpm, 120.0);
    EXPECT_DOUBLE_EQ (e().bpm.load(), 120.0);
}

TEST_F (BlockDriverTest, WithoutPlayHeadTheDefaultsRun)
{
    // This first block loads tempo, position and signature that all differ from the defaults, so
    // the checks after the play head is gone prove a reset and not just untouched fields.
    host.setTransport (90.0, 3.0, true, 3, 4);
    host.run (480);
    host.proc().setPlayHead (nullptr);
    host.run (480);
    EXPECT_DOUBLE_EQ (e().bpm.load(), 120.0);
    EXPECT_DOUBLE_EQ (e().hostBpm, 120.0);
    EXPECT_EQ (e().beatsPerBar.load(), 4);
    EXPECT_FALSE (e().playing.load());
    EXPECT_EQ (e().step.load(), -1);

    e().play = true;
    host.run (480);
    EXPECT_EQ (e().step.load(), 0); // playing at position 0
}

TEST_F (BlockDriverTest, BarStartFollowsTheHostSignature)
{
    struct Case
    {
        int numerator, denominator, beatsPerBar;
        double barStart;
    };
    // A bar lasts numerator * 4 / denominator quarter notes, and its start is the last multiple at
    // or before position 5. For 7/8 that is 3.5. Numerator 0 counts as one beat, so bars of one
    // quarter put the start at 5. Denominator 0 must still give a finite start, here 0.
    const Case cases[] = { { 7, 8, 7, 3.5 }, { 4, 4, 4, 4.0 }, { 0, 4, 1, 5.0 }, { 3, 0, 3, 0.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.numerator << "/" << c.denominator);
        host.setTransport (120.0, 0.0, false, c.numerator, c.denominator);
        // The host is stopped at 0, so the bar start has to come from the own clock, even though
        // play is off.
        e().ownPpq = 5.0;
        host.run (480);
        const auto& t = e().playHead.transport;
        EXPECT_TRUE (std::isfinite (t.barStartPpq));
        EXPECT_DOUBLE_EQ (t.barStartPpq, c.barStart);
        EXPECT_EQ (t.numerator, c.numerator); // the transport keeps the host's numbers
        EXPECT_EQ (t.denominator, c.denominator);
        EXPECT_EQ (e().beatsPerBar.load(), c.beatsPerBar);
    }
}

TEST_F (BlockDriverTest, RewindReturnsTheOwnClockToZero)
{
    e().ownPpq = 5.0;
    // The flag is a request that the next block carries out and clears. With play off the clock
    // does not advance afterwards, so the result is exactly 0.
    e().rewind = true;
    host.run (480);
    EXPECT_DOUBLE_EQ (e().ownPpq, 0.0);
    EXPECT_FALSE (e().rewind.load());
}

TEST (BlockDriverGuards, BadBlocksAreSilentAndChangeNothing)
{
    struct Case
    {
        const char* name;
        bool prepared;
        int channels, samples;
    };
    const Case cases[] = { { "empty block", true, 2, 0 }, { "mono buffer", true, 1, 256 }, { "before prepare", false, 2, 256 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        test::OfflineHost host;
        if (c.prepared)
            host.prepare (48000.0, 256);
        auto& e = host.engine();
        // Every one of these would change in a normal block: the clock would move, the rewind
        // would be carried out and the controller below would be learnt. A rejected block has to
        // leave the requests pending for the next good one.
        e.ownPpq = 3.0;
        e.play = true;
        e.rewind = true;
        e.links.learnArmed = true;

        juce::AudioBuffer<float> buffer (c.channels, c.samples);
        // Filled with 1 so that silence afterwards shows the processor cleared the buffer itself.
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 1.0f, c.samples);
        auto midi = midiOf ({ { 0, { 0xB0, 7, 10 } } });
        host.proc().processBlock (buffer, midi);

        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_EQ (buffer.getMagnitude (ch, 0, c.samples), 0.0f);
        EXPECT_DOUBLE_EQ (e.ownPpq, 3.0);
        EXPECT_TRUE (e.rewind.load());
        EXPECT_TRUE (e.links.learnArmed.load());
        EXPECT_EQ (e.links.learnedKey.load(), -1);
        EXPECT_EQ (e.links.eventCounter, 0u);
    }
}

TEST_F (BlockDriverTest, BlockIsCutIntoSegmentsOfTheSegmentLength)
{
    host.prepare (48000.0, 512);
    e().play = true;
    // 1000 samples are cut into 512 and 488, so the event at 700 lands in the second segment at
    // 700 - 512 = 188. That segment's transport starts 512 samples in, about 0.0213 quarter notes
    // at 120 BPM.
    host.run (1000, midiOf ({ { 700, { 0x90, 60, 100 } } }), 3);

    // The second segment's MIDI and transport are what the engine holds after the block.
    const auto routed = e().chanMidi[0];
    ASSERT_EQ (routed.getNumEvents(), 1);
    EXPECT_EQ ((*routed.begin()).samplePosition, 188);
    EXPECT_NEAR (e().playHead.transport.ppq, 512 * 120.0 / (60.0 * 48000), 1.0e-12);
    EXPECT_EQ (host.output.getMagnitude (2, 0, 1000), 0.0f);
}

TEST_F (BlockDriverTest, ChordModeTakesNoteOnsAsChordKeys)
{
    e().master[mst::midiChord] = 1.0f;
    struct Case
    {
        int key, pitchClass, note;
    };
    // Key 43 is in the lower octave and sets pitch class 43 % 12 = 7; key 48 clears it to -1 and
    // becomes the chord note. Key 70 changes neither, so its row expects what the row for 48 left,
    // yet its note-on is still kept out of liveMidi.
    const Case cases[] = { { 43, 7, 43 }, { 48, -1, 48 }, { 70, -1, 48 } }; // 70 is above the two octaves
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key);
        host.run (480, midiOf ({ { 0, { 0x90, (juce::uint8) c.key, 100 } } }));
        EXPECT_EQ (e().chordPitchClass.load(), c.pitchClass);
        EXPECT_EQ (e().chordNote.load(), c.note);
        EXPECT_TRUE (e().liveMidi.isEmpty());
    }

    // Note-offs pass through even in chord mode, and a note-on with velocity 0 is treated as one.
    // The counter stays at 3, from the three note-ons of the loop.
    host.run (480, midiOf ({ { 0, { 0x80, 43, 0 } }, { 1, { 0x90, 48, 0 } }, { 2, { 0x80, 70, 0 } }, { 3, { 0xB0, 121, 0 } } }));
    EXPECT_EQ (messagesOf (e().liveMidi), (std::vector<std::vector<int>> { { 0x80, 43, 0 }, { 0x90, 48, 0 }, { 0x80, 70, 0 }, { 0xB0, 121, 0 } }));
    EXPECT_EQ (e().links.eventCounter, 3u); // note-offs and controller 121 are not learnable
}

TEST_F (BlockDriverTest, LearnCapturesTheFirstControllerThenTheLinkConsumesIt)
{
    auto& links = e().links;
    links.learnArmed = true;
    host.run (480, midiOf ({ { 0, { 0xB1, 7, 10 } }, { 5, { 0xB1, 7, 20 } }, { 6, { 0xB1, 121, 0 } } }));
    // The key is built as 2 << 12 | 1 << 8 | 7: kind 2 for a controller, channel index 1,
    // controller 7.
    EXPECT_EQ (links.learnedKey.load(), 8455);
    EXPECT_FALSE (links.learnArmed.load());
    // The learnt event is swallowed. Learning is then off and no link exists yet, so the second
    // event of the same controller passes.
    EXPECT_EQ (messagesOf (e().liveMidi), (std::vector<std::vector<int>> { { 0xB1, 7, 20 }, { 0xB1, 121, 0 } }));
    // In the channel's own buffer the status byte is rewritten to MIDI channel 1, so 0xB1 becomes
    // 0xB0.
    EXPECT_EQ (messagesOf (e().chanMidi[1]), (std::vector<std::vector<int>> { { 0xB0, 7, 20 }, { 0xB0, 121, 0 } }));
    // Packed as count, kind, channel, number. The count is 2 because the swallowed event is
    // counted too, while controller 121 is not.
    EXPECT_EQ (links.lastEvent.load(), 2 << 13 | 2 << 11 | 1 << 7 | 7);

    host.proc().learnTarget = link::Target (link::Target::masterParam, 0, 0);
    // pumpLinks takes the learnt key, binds it to learnTarget and sets the key back to -1, ready
    // for the next learn.
    host.proc().pumpLinks();
    ASSERT_EQ (links.find (link::Target (link::Target::masterParam, 0, 0)), 0);
    EXPECT_EQ (links.learnedKey.load(), -1);

    // The link matches channel as well as controller number, so 0xB1 is consumed and 0xB2 with the
    // same controller passes.
    host.run (480, midiOf ({ { 0, { 0xB1, 7, 30 } }, { 1, { 0xB2, 7, 30 } } }));
    EXPECT_EQ (messagesOf (e().liveMidi), (std::vector<std::vector<int>> { { 0xB2, 7, 30 } }));
}

TEST_F (BlockDriverTest, FirstLearnableEventPacksItsSequenceNumber)
{
    e().links.learnArmed = true;
    host.run (480, midiOf ({ { 0, { 0xB1, 7, 10 } } }));
    EXPECT_EQ (e().links.learnedKey.load(), 8455);
    // 1 << 13 | 2 << 11 | 1 << 7 | 7 = 8192 + 4096 + 128 + 7.
    EXPECT_EQ (e().links.lastEvent.load(), 12423);
    EXPECT_TRUE (e().liveMidi.isEmpty());

    // The low 18 bits of the count; the count wraps as an unsigned number.
    e().links.eventCounter = 0xFFFFFFFFu;
    host.run (480, midiOf ({ { 0, { 0x92, 64, 1 } } }));
    // The counter has wrapped to 0, so the count bits vanish and kind 1 for a note, channel 2 and
    // note 64 remain. With 18 count bits above 13 others the value fits in 31 bits and stays
    // positive.
    EXPECT_EQ (e().links.lastEvent.load(), 1 << 11 | 2 << 7 | 64);
}

TEST_F (BlockDriverTest, IntakeEndsAtTheBlockEndAndPassesLongMessagesRaw)
{
    std::vector<juce::uint8> sysex { 0xF0 };
    for (int i = 0; i < 20; ++i)
        sysex.push_back ((juce::uint8) i);
    sysex.push_back (0xF7);

    juce::MidiBuffer midi;
    midi.addEvent (sysex.data(), (int) sysex.size(), 10);
    const juce::uint8 truncated[] { 0xB1, 7 };
    midi.addEvent (truncated, 2, 20); // a cut-off controller is passed on, never learnt
    // Position 480 is the first one outside a 480-sample block, so this event and the one after it
    // are dropped. Otherwise the controller would end the learning.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 5), 480);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 481);
    e().links.learnArmed = true;
    host.run (480, midi);

    EXPECT_EQ (messagesOf (e().liveMidi), (std::vector<std::vector<int>> { std::vector<int> (sysex.begin(), sysex.end()), { 0xB1, 7 } }));
    EXPECT_TRUE (e().links.learnArmed.load());
    EXPECT_EQ (e().links.eventCounter, 0u);
    for (auto& m : e().chanMidi)
        EXPECT_TRUE (m.isEmpty());
}

TEST_F (BlockDriverTest, SequencedPatternArrivesTransposedInItsChannel)
{
    host.prepare (48000.0, 4096);
    seq::Pattern pattern;
    // Starts at tick 12 with pitch 64 and velocity 90. Its end lies at 6000 samples or later,
    // beyond this 4096-sample block, so a single note-on is expected, with pitch 64 + 2 = 66.
    pattern.notes = { { 12, 24, 64, 90 } };
    e().sequencer.set (2, 0, pattern);
    e().channels[2].params[chan::transpose] = 2.0f;
    e().play = true;
    host.run (4096);

    // Tick 12 at 120 BPM and 48 kHz: an eighth of a quarter note, 3000 samples.
    const auto routed = e().chanMidi[2];
    ASSERT_EQ (routed.getNumEvents(), 1);
    EXPECT_EQ ((*routed.begin()).samplePosition, 3000);
    EXPECT_EQ (messagesOf (routed), (std::vector<std::vector<int>> { { 0x90, 66, 90 } }));
}
