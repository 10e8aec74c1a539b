/*
 * Feeds raw MIDI bytes through an offline host one block at a time and checks two results: whether
 * the engine's live MIDI still holds the message, and what the linked control reads afterwards. A
 * table of cases covers controls of channels, macros, nodes and plugins. Each case gets a new
 * host, sets up the engine, assigns one link and plays its steps in order, so a step sees the
 * state left by the earlier ones. Three further tests follow sequences over several blocks: the
 * transport's rewind, a note held while its link is made, and a locked graph.
 */
#include "support/OfflineHost.h"
#include "engine/Macros.h"
#include "TargetPrint.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace korvel;
using link::Target;

namespace
{
using Bytes = std::vector<juce::uint8>;

// The low half of the status byte is the MIDI channel, so these three helpers send on channel
// index 0. A value above 127 survives the cast as a byte with its top bit set, which the macro
// case uses.
Bytes ccMsg (int number, int value) { return { 0xB0, (juce::uint8) number, (juce::uint8) value }; }
Bytes noteOn (int key) { return { 0x90, (juce::uint8) key, 100 }; }
Bytes noteOff (int key) { return { 0x80, (juce::uint8) key, 0 }; }

/** Runs one 480-sample block holding bytes; whether they reached the live MIDI. */
bool passes (test::OfflineHost& host, const Bytes& bytes)
{
    juce::MidiBuffer midi;
    midi.addEvent (bytes.data(), (int) bytes.size(), 0);
    host.run (480, midi);
    return ! host.engine().liveMidi.isEmpty();
}

float chanParam (Engine& e, int c, int i) { return e.channels[c].params[i].load(); }

struct Step
{
    Bytes bytes;
    float value;
    // False means the link takes the message. Only the two pass-on cases at the end of the table
    // set it to true.
    bool passes = false;
};

struct Case
{
    const char* name;
    Target target;
    int mode;
    link::Source source;
    std::function<void (Engine&)> setUp;
    std::function<float (Engine&)> read;
    std::vector<Step> steps;
    // Widened for the volume curve and the filter cutoff, whose expected numbers are rounded.
    float tolerance = 1.0e-4f;
};

/** The uid of the factory graph's node of type in channel 1, the same in every processor. */
int uidOf (int type)
{
    // Built on the first call and kept, since looking the uids up takes a whole host.
    static const auto uids = []
    {
        test::OfflineHost probe;
        // 0 stands for "no node of this type yet", so the first node of a type wins and a type the
        // graph lacks gives 0.
        std::vector<int> r (graph::numTypes, 0);
        for (auto& n : probe.engine().graphs[0].nodes)
            if (r[(size_t) n->type] == 0)
                r[(size_t) n->type] = n->uid;
        return r;
    }();
    return uids[(size_t) type];
}

int filterUid() { return uidOf (graph::filter); }
int gateUid() { return uidOf (graph::gate); }
} // namespace

TEST (LinkStep, LinkedMessagesSetTheirControls)
{
    // A source is kind, channel index and number: kind 2 is a controller, kind 1 a note.
    const link::Source cc7 { 2, 0, 7 }, note60 { 1, 0, 60 };
    const auto noSetUp = [] (Engine&) {};
    const auto selected = [] (Engine& e) { return (float) e.sequencer.chans[2].selected.load(); };
    const auto variation5 = [] (Engine& e) { e.sequencer.chans[2].selected = 5; };

    // Volume follows a square root: -60 + 66 * sqrt (64 / 127) = -13.148. Bank and variation share
    // one index, 8 * bank + variation: with variation 5, value 31 stays in bank 0 (5), 32 gives
    // bank 1 (13) and 96 gives bank 3 (29). The filter type runs up to 37, so value 4 gives 4 * 37
    // / 127 = 1.17 and snaps to 1. The pan toggle goes to its minimum first, ignores the repeated
    // 127, and needs the 0 before 64 can fire it again. Key byte 188 is read as 188 - 128 = 60.
    const Case cases[] = {
        { "volume knob", { Target::chanParam, 1, chan::volume }, link::knob, cc7, noSetUp,
          [] (Engine& e) { return chanParam (e, 1, chan::volume); },
          { { ccMsg (7, 127), 6.0f }, { ccMsg (7, 0), -60.0f }, { ccMsg (7, 64), -13.148f } }, 2.0e-3f },
        { "transpose knob", { Target::chanParam, 0, chan::transpose }, link::knob, cc7, noSetUp,
          [] (Engine& e) { return chanParam (e, 0, chan::transpose); },
          { { ccMsg (7, 62), -1.0f }, { ccMsg (7, 63), 0.0f } } },
        { "bank knob keeps the variation", { Target::bank, 2, 0 }, link::knob, cc7, variation5, selected,
          { { ccMsg (7, 31), 5.0f }, { ccMsg (7, 32), 13.0f }, { ccMsg (7, 96), 29.0f } } },
        { "variation knob", { Target::variation, 2, 0 }, link::knob, cc7, noSetUp, selected,
          { { ccMsg (7, 100), 6.0f } } },
        { "toggle fires on each upward crossing", { Target::chanParam, 0, chan::pan }, link::toggle, cc7, noSetUp,
          [] (Engine& e) { return chanParam (e, 0, chan::pan); },
          { { ccMsg (7, 127), -1.0f }, { ccMsg (7, 127), -1.0f }, { ccMsg (7, 0), -1.0f }, { ccMsg (7, 64), 1.0f } } },
        { "push note holds the channel on", { Target::chanParam, 3, chan::on }, link::push, note60,
          [] (Engine& e) { e.channels[3].params[chan::on] = 0.0f; },
          [] (Engine& e) { return chanParam (e, 3, chan::on); },
          { { noteOn (60), 1.0f }, { noteOff (60), 0.0f } } },
        { "knob note takes its note-off", { Target::chanParam, 0, chan::mute }, link::knob, note60, noSetUp,
          [] (Engine& e) { return chanParam (e, 0, chan::mute); },
          { { noteOn (60), 1.0f }, { noteOff (60), 1.0f }, { noteOn (60), 1.0f }, { { 0x90, 60, 0 }, 1.0f } } },
        { "factory macro 2 moves the filter cutoff", { Target::macro, 0, 1 }, link::knob, cc7, noSetUp,
          [] (Engine& e) { return e.graphs[0].find (filterUid ())->get (1); },
          { { ccMsg (7, 64), 1308.55f } }, 0.05f },
        { "macro without a destination keeps its value", { Target::macro, 0, 8 }, link::knob, cc7,
          [] (Engine& e) { e.channels[0].macros[8].target = 0; },
          [] (Engine& e) { return e.channels[0].macros[8].value.load(); },
          { { ccMsg (7, 200), 72.0f / 127.0f } } }, // a data byte of 200 reads as 72
        { "node parameter snaps to its positions", { Target::nodeParam, 0, filterUid (), 0, "type" }, link::knob, cc7, noSetUp,
          [] (Engine& e) { return e.graphs[0].find (filterUid ())->get (0); },
          { { ccMsg (7, 127), 37.0f }, { ccMsg (7, 4), 1.0f } } },
        { "gate steps are a mask and never move", { Target::nodeParam, 0, gateUid (), 4, "steps" }, link::knob, cc7, noSetUp,
          [] (Engine& e) { return e.graphs[0].find (gateUid ())->get (4); },
          { { ccMsg (7, 0), 48059.0f } } },
        { "unresolved node parameter does nothing", { Target::nodeParam, 0, filterUid (), -1, "cut" }, link::knob, cc7, noSetUp,
          [] (Engine& e) { return e.graphs[0].find (filterUid ())->get (1); },
          { { ccMsg (7, 0), 20000.0f } } },
        { "node on/off", { Target::nodeOn, 0, filterUid () }, link::toggle, note60, noSetUp,
          [] (Engine& e) { return e.graphs[0].find (filterUid ())->on.load() ? 1.0f : 0.0f; },
          { { noteOn (60), 0.0f }, { noteOff (60), 0.0f }, { noteOn (60), 1.0f } } },
        { "plugin parameter keeps the block's last code", { Target::pluginParam, 0, 3, 0 }, link::knob, cc7, noSetUp,
          [] (Engine& e) { return (float) e.links.slots[e.links.find ({ Target::pluginParam, 0, 3, 0 })].pending.load(); },
          { { ccMsg (7, 10), 10.0f }, { ccMsg (7, 30), 30.0f } } },
        { "plugin on/off gets a toggle code", { Target::pluginOn, 8, 1 }, link::toggle, note60, noSetUp,
          [] (Engine& e) { return (float) e.links.slots[e.links.find ({ Target::pluginOn, 8, 1 })].pending.load(); },
          { { noteOn (60), 1000.0f } } },
        { "a key byte above 127 still matches", { Target::chanParam, 0, chan::solo }, link::knob, note60, noSetUp,
          [] (Engine& e) { return chanParam (e, 0, chan::solo); },
          { { { 0x90, 60 + 128, 100 }, 1.0f } } },
        { "channel mode controllers pass on", { Target::chanParam, 0, chan::mute }, link::knob, { 2, 0, 121 }, noSetUp,
          [] (Engine& e) { return chanParam (e, 0, chan::mute); },
          { { ccMsg (121, 127), 0.0f, true } } },
        { "another channel's controller passes on", { Target::chanParam, 0, chan::mute }, link::knob, { 2, 1, 7 }, noSetUp,
          [] (Engine& e) { return chanParam (e, 0, chan::mute); },
          { { ccMsg (7, 127), 0.0f, true } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new host per case keeps one case's slots and control values out of the next.
        test::OfflineHost host;
        host.prepare (48000.0, 480);
        auto& e = host.engine();
        c.setUp (e);
        // A refused link returns -1. The assert then ends the whole test, because the steps would
        // have no link to exercise.
        ASSERT_GE (e.links.assign (c.source, c.target, c.mode), 0);

        for (const auto& step : c.steps)
        {
            // This call runs the block, so it has to come before the control is read.
            EXPECT_EQ (passes (host, step.bytes), step.passes);
            EXPECT_NEAR (c.read (e), step.value, c.tolerance);
        }
    }
}

TEST (LinkStep, PlayStopToggleWhilePlayingStopsAndRewinds)
{
    test::OfflineHost host;
    host.prepare (48000.0, 480);
    auto& e = host.engine();
    e.links.assign ({ 1, 0, 36 }, { Target::transport, 0, 0 }, link::toggle);
    e.play = true;
    host.run (480);
    host.run (480);
    // Unless the position has moved past 0, the rewind check below would prove nothing.
    ASSERT_GT (e.ownPpq, 0.0);

    EXPECT_FALSE (passes (host, noteOn (36)));
    host.run (480); // the rewind is served at the start of the next block
    EXPECT_FALSE (e.play.load());
    EXPECT_EQ (e.ownPpq, 0.0);

    // No note-off came in between, yet the second note-on toggles again. A controller differs: it
    // has to fall first, as the pan case in the table shows.
    EXPECT_FALSE (passes (host, noteOn (36)));
    EXPECT_TRUE (e.play.load());
}

// The receiver of a note-on also gets its note-off, whatever links exist by then. Otherwise the
// instrument's note would hang.
TEST (LinkStep, NoteHeldWhileItsLinkIsMadeEndsAtTheInstrument)
{
    test::OfflineHost host;
    host.prepare (48000.0, 480);
    auto& e = host.engine();

    EXPECT_TRUE (passes (host, noteOn (48)));
    e.links.assign ({ 1, 0, 48 }, { Target::chanParam, 0, chan::mute }, link::push);
    EXPECT_TRUE (passes (host, noteOff (48)));  // its note-on was the instrument's
    EXPECT_EQ (chanParam (e, 0, chan::mute), 0.0f);

    EXPECT_FALSE (passes (host, noteOn (48)));
    EXPECT_EQ (chanParam (e, 0, chan::mute), 1.0f);
    EXPECT_FALSE (passes (host, noteOff (48))); // now both are the link's
    EXPECT_EQ (chanParam (e, 0, chan::mute), 0.0f);
}

TEST (LinkStep, BusyGraphDropsOneNodeEvent)
{
    test::OfflineHost host;
    host.prepare (48000.0, 480);
    auto& e = host.engine();
    e.links.assign ({ 2, 0, 7 }, { Target::nodeParam, 0, filterUid (), 2, "res" }, link::knob);
    auto* filter = e.graphs[0].find (filterUid ());
    const float before = filter->get (2);

    // The lock is released only after the block has run, so a link step that waited for it would
    // never return. It has to try the lock and give up.
    e.graphs[0].lock.enter();
    EXPECT_FALSE (passes (host, ccMsg (7, 127))); // consumed, though dropped
    e.graphs[0].lock.exit();
    EXPECT_EQ (filter->get (2), before);

    // The same value sent again with the lock free takes effect, so the dropped event leaves
    // nothing behind that hides a repeat.
    EXPECT_FALSE (passes (host, ccMsg (7, 127)));
    EXPECT_EQ (filter->get (2), 1.0f);
}
