/*
 * Sends MIDI through Engine::processSegment and reads back what each channel's buffer, chanMidi,
 * received. Live events, sequenced events and queued auditions enter together; the engine picks
 * the channel, shifts the key, shapes the velocity and remembers which key a note-on was sent as.
 * The fixture owns one Engine, so parameters, note maps and counters carry over between segments
 * of a test. The channel buffers do not: a segment empties them first, so results have to be read
 * before the next call.
 */
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace korvel;

namespace
{
struct Routed
{
    int position;
    std::vector<int> bytes;
};

std::vector<Routed> routedTo (const Engine& e, int c)
{
    // Copies the bytes out, so the result stays valid when a later segment empties the buffer.
    // Here c counts from 0.
    std::vector<Routed> r;
    for (const auto meta : e.chanMidi[c])
        r.push_back ({ meta.samplePosition, std::vector<int> (meta.data, meta.data + meta.numBytes) });
    return r;
}

juce::MidiBuffer buffer (std::initializer_list<std::vector<juce::uint8>> messages, int position = 0)
{
    // Events added at one position keep the order they were added in, which the tests rely on when
    // they check results by index.
    juce::MidiBuffer b;
    for (const auto& m : messages)
        b.addEvent (m.data(), (int) m.size(), position);
    return b;
}

class RoutingTest : public ::testing::Test
{
protected:
    // The segment covers samples start to start + n - 1 of the two MIDI buffers, and the positions
    // that come out count from start.
    void segment (const juce::MidiBuffer& live, const juce::MidiBuffer& sequenced = {}, int start = 0, int n = 64)
    {
        std::vector<float> left ((size_t) n, 1.0f), right ((size_t) n, 1.0f);
        e->processSegment (left.data(), right.data(), n, live, sequenced, start, Transport {});
    }

    /** The key channel 0 sends for one note-on of key, live or sequenced. */
    int keyFor (int key, bool sequenced)
    {
        // Status 0x90 is MIDI channel 1, which the engine treats as channel 0. The note is not
        // released, so the maps keep it; a later note-on simply replaces the entry. A result of -1
        // means that nothing arrived.
        const auto on = buffer ({ { 0x90, (juce::uint8) key, 100 } });
        sequenced ? segment ({}, on) : segment (on);
        const auto r = routedTo (*e, 0);
        EXPECT_EQ (r.size(), 1u);
        return r.empty() ? -1 : r[0].bytes[1];
    }

    std::unique_ptr<Engine> e = std::make_unique<Engine>();
};
} // namespace

// Transpose and octave are added first: 100 + 24 + 36 = 160 ends at 127. A sequenced key then
// moves by the shorter way from root to pitch class, so 7 above root 0 becomes 5 down. Landing
// under the low key adds an octave: 40 - 5 = 35 is below 36 and becomes 47. A pitch class of -1
// means no chord.
TEST_F (RoutingTest, KeysFollowTransposeOctaveAndTheChordKeyboard)
{
    struct Case
    {
        float transpose, octave, drums;
        int pitchClass, root;
        float chordLow;
        bool sequenced;
        int key, expected;
    };
    const Case cases[] = {
        { 24, 3, 0, -1, 0, 36, false, 100, 127 },  // clamped at the top
        { -24, -3, 0, -1, 0, 36, false, 20, 0 },   // and at the bottom
        { 0, 0, 0, 7, 0, 36, true, 60, 55 },       // the smaller move, down 5
        { 0, 0, 0, 7, 0, 36, true, 40, 47 },       // below the low key after the move: up an octave
        { 0, 0, 0, 7, 0, 36, true, 30, 30 },       // under the low key: no shift
        { 0, 0, 0, 7, 0, 36, false, 60, 60 },      // live notes ignore the chord
        { 0, 0, 0, 6, 0, 36, true, 60, 66 },       // a tritone goes up
        { 0, 0, 0, 0, 7, 36, true, 60, 65 },       // pitch class below the root: +5, not -7
        { 0, 0, 1, 7, 0, 36, true, 60, 60 },       // drums
        { 0, 0, 0, 2, 0, 36, true, 126, 116 },     // above 127 after the move: down an octave
        { 0, 0, 0, 5, 5, 36, true, 60, 60 },       // pitch class on the root
        { 2.5f, 0, 0, -1, 0, 36, false, 60, 63 },  // halves round away from zero
        { 0, 0.5f, 0, -1, 0, 36, false, 60, 72 },
        { -2.5f, 0, 0, -1, 0, 36, false, 60, 57 },
        { 0, 0, 0, 7, 0, 36.5f, true, 36, 36 },    // low key 37
        { 0, 0, 0, 7, 0, 36, true, 36, 43 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "key " << c.key << " transpose " << c.transpose << " octave " << c.octave
                                         << " pitch class " << c.pitchClass << " root " << c.root << " sequenced " << c.sequenced);
        // The engine is shared by the cases, so each one sets all six inputs and nothing is left
        // over from the row before.
        auto& params = e->channels[0].params;
        params[chan::transpose] = c.transpose;
        params[chan::octave] = c.octave;
        params[chan::drums] = c.drums;
        e->chordPitchClass = c.pitchClass;
        e->master[mst::rootKey] = (float) c.root;
        e->master[mst::chordLow] = c.chordLow;
        EXPECT_EQ (keyFor (c.key, c.sequenced), c.expected);
    }
}

TEST_F (RoutingTest, NoteOffsReachTheKeyTheirNoteOnWasSentAs)
{
    auto& params = e->channels[0].params;
    // With transpose 2, live key 60 goes out as 62 and sequenced key 61 as 63. Setting it back to
    // 0 before the note-offs shows whether they use the map or the current parameter: recomputing
    // would release 60 and 61 and leave 62 and 63 sounding.
    params[chan::transpose] = 2.0f;
    segment (buffer ({ { 0x90, 60, 100 } }));
    segment ({}, buffer ({ { 0x90, 61, 100 } }));
    params[chan::transpose] = 0.0f;

    // Live and sequenced notes keep separate maps; an unmatched note-off keeps its own key.
    segment (buffer ({ { 0x80, 60, 0 }, { 0x80, 61, 0 }, { 0x90, 62, 0 } }), buffer ({ { 0x80, 61, 0 } }));
    const auto r = routedTo (*e, 0);
    ASSERT_EQ (r.size(), 4u);
    EXPECT_EQ (r[0].bytes, (std::vector<int> { 0x80, 62, 0 }));
    EXPECT_EQ (r[1].bytes, (std::vector<int> { 0x80, 61, 0 }));
    EXPECT_EQ (r[2].bytes, (std::vector<int> { 0x80, 62, 0 })); // note-on with velocity 0
    EXPECT_EQ (r[3].bytes, (std::vector<int> { 0x80, 63, 0 }));

    // The map forgets a note once its note-off went.
    segment (buffer ({ { 0x80, 60, 0 } }));
    // The second note-off for 60 finds no entry, so it leaves with its own key and not with 62
    // again.
    EXPECT_EQ (routedTo (*e, 0)[0].bytes[1], 60);
}

// Full response raises 1 to 18, 32 to 73 and 64 to 97 but leaves 127 in place, so the curve keeps
// its top and its order. A response of 150 acts like 100 and -10 like 0.
TEST_F (RoutingTest, VelocityResponseLiftsSoftNotes)
{
    struct Case
    {
        float response;
        int velocity, expected;
    };
    const Case cases[] = { { 100, 1, 18 }, { 100, 32, 73 }, { 100, 64, 97 }, { 100, 127, 127 }, { 150, 1, 18 },
                           { 50, 64, 82 }, { 0, 64, 64 }, { 0, 1, 1 }, { 0.05f, 64, 64 }, { -10, 64, 64 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "response " << c.response << " velocity " << c.velocity);
        e->master[mst::lowVelocity] = c.response;
        segment (buffer ({ { 0x90, 60, (juce::uint8) c.velocity } }));
        const auto r = routedTo (*e, 0);
        ASSERT_EQ (r.size(), 1u);
        EXPECT_EQ (r[0].bytes[2], c.expected);
    }
}

TEST_F (RoutingTest, ChannelMessagesLeaveOnMidiChannelOneOfTheirChannel)
{
    // The low nibble 2 selects engine channel 2 and leaves as 0. Of the nine messages five get
    // through: 0x98 and 0xBF name channels 8 and 15, beyond the eight there are, and the system
    // exclusive and clock messages belong to no channel.
    segment (buffer ({ { 0xB2, 7, 99 }, { 0xD2, 40 }, { 0xC2, 5 }, { 0xE2, 0, 64 }, { 0xA2, 60, 30 },
                       { 0x98, 60, 100 }, { 0xBF, 7, 1 }, { 0xF0, 1, 2, 0xF7 }, { 0xF8 } }));
    const auto r = routedTo (*e, 2);
    ASSERT_EQ (r.size(), 5u);
    EXPECT_EQ (r[0].bytes, (std::vector<int> { 0xB0, 7, 99 }));
    EXPECT_EQ (r[1].bytes, (std::vector<int> { 0xD0, 40 }));
    EXPECT_EQ (r[2].bytes, (std::vector<int> { 0xC0, 5 }));
    EXPECT_EQ (r[3].bytes, (std::vector<int> { 0xE0, 0, 64 }));
    EXPECT_EQ (r[4].bytes, (std::vector<int> { 0xA0, 60, 30 }));
    for (int c : { 0, 1, 3, 4, 5, 6, 7 })
        EXPECT_TRUE (e->chanMidi[c].isEmpty()) << "channel " << c;
}

// The window is 100 to 163, so 99 is just before it and 164 just after. The audition has no
// position of its own and goes out at 0, ahead of the live and sequenced notes at sample 100,
// which also become 0.
TEST_F (RoutingTest, SegmentTakesItsWindowInAuditionLiveSequencedOrder)
{
    ASSERT_TRUE (e->queueAudition (Engine::auditionEntry (0, 50, 100)));
    juce::MidiBuffer live = buffer ({ { 0x90, 51, 100 } }, 100);
    live.addEvent (juce::MidiMessage::noteOn (1, 53, (juce::uint8) 100), 99);  // before the window
    live.addEvent (juce::MidiMessage::noteOn (1, 54, (juce::uint8) 100), 164); // after it
    segment (live, buffer ({ { 0x90, 52, 100 } }, 100), 100, 64);

    const auto r = routedTo (*e, 0);
    ASSERT_EQ (r.size(), 3u);
    EXPECT_EQ (r[0].bytes[1], 50);
    EXPECT_EQ (r[1].bytes[1], 51);
    EXPECT_EQ (r[2].bytes[1], 52);
    for (const auto& m : r)
        EXPECT_EQ (m.position, 0);

    EXPECT_EQ (e->channels[0].noteOns.load(), 3);
    EXPECT_TRUE (e->graphs[0].noteArrived.load());
    EXPECT_FALSE (e->graphs[1].noteArrived.load());

    segment ({});
    EXPECT_TRUE (e->chanMidi[0].isEmpty()); // emptied every segment
}

// One slot of the ring stays free so that equal read and write indices can mean empty; a full ring
// therefore holds kAuditionSize - 1 entries. Odd entries have velocity 0 and come out as
// note-offs.
TEST_F (RoutingTest, AuditionRingHolds511AndTheirStorageFits)
{
    // Remembers where the buffer's memory lies; a changed address after the segment would mean
    // that it had to grow.
    const auto* storage = e->chanMidi[0].data.begin();
    for (int i = 0; i < kAuditionSize - 1; ++i)
        ASSERT_TRUE (e->queueAudition (Engine::auditionEntry (0, i % 128, i % 2 == 0 ? 100 : 0)));
    EXPECT_FALSE (e->queueAudition (Engine::auditionEntry (0, 1, 100)));

    segment ({});
    const auto r = routedTo (*e, 0);
    ASSERT_EQ (r.size(), (size_t) kAuditionSize - 1);
    for (const auto& m : r)
        EXPECT_EQ (m.position, 0);
    EXPECT_EQ (r[1].bytes, (std::vector<int> { 0x80, 1, 0 }));
    EXPECT_EQ (e->chanMidi[0].data.begin(), storage); // no reallocation on the audio thread

    // Drained: room again, and an entry naming channel 8 is skipped.
    ASSERT_TRUE (e->queueAudition (Engine::auditionEntry (8, 60, 100)));
    segment ({});
    for (auto& m : e->chanMidi)
        EXPECT_TRUE (m.isEmpty());
    // The skipped entry was still consumed, so it cannot block the ring.
    EXPECT_EQ (e->auditionRead.load(), e->auditionWrite.load());
}

// 0xC8 is 200, and its low seven bits give 72, or 0x48. Used unmasked as an index into rows of
// 128, it would land on key 72 of the next channel's row, which is why that cell is checked for
// -1.
TEST_F (RoutingTest, KeyByteWithTheTopBitSetStaysInsideTheNoteMaps)
{
    segment (buffer ({ { 0x90, 0xC8, 100 } }));
    EXPECT_EQ (routedTo (*e, 0)[0].bytes[1], 72);
    EXPECT_EQ (e->liveNoteMap[0][72], 72);
    EXPECT_EQ (e->liveNoteMap[1][0x48], -1); // the next row is untouched

    // The transpose would turn 72 into 77; getting 72 shows that the note-off is masked in the
    // same way and finds the stored entry.
    e->channels[0].params[chan::transpose] = 5.0f;
    segment (buffer ({ { 0x80, 0xC8, 0 } }));
    EXPECT_EQ (routedTo (*e, 0)[0].bytes[1], 72);
}
