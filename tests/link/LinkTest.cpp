/*
 * Checks the link table and the texts around it without an engine or a host. The table tests
 * assign sources to targets and look at the slot returned, the slot given up, the change count and
 * the ring position, which together show that a source or a target is in one link at most. The
 * text tests write targets as map text, read that text back, and compare the labels shown for
 * targets and sources. Expected values sit in small tables, so a new case is one more row.
 */
#include "link/Link.h"
#include "link/TargetText.h"
#include "TargetPrint.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvel::link;

namespace
{
Source cc (int channel, int number) { return { 2, channel, number }; }
Source note (int channel, int number) { return { 1, channel, number }; }

// 256 distinct sources and 256 distinct targets for filling the table.
Source nthSource (int i) { return { 1 + i / 128, 0, i % 128 }; }
// The first 128 sources are notes and the rest controllers, so i = 200 is controller 72. Targets
// pair eight channels with 32 nodes, so i = 100 is channel index 4, node 12.
Target nthTarget (int i) { return { Target::nodeOn, i % 8, i / 8 }; }
} // namespace

TEST (LinkMapAssign, MovingASourceRetiresItsOldSlot)
{
    Map map;
    const Target volume (Target::chanParam, 2, 2), macro (Target::macro, 0, 3);

    ASSERT_EQ (map.assign (cc (0, 74), volume, knob), 0);
    map.slots[0].lastValue = 99;
    // The source moves to the next slot instead of being rewritten in place, so slot 0 has to be
    // emptied or one message would drive two controls.
    EXPECT_EQ (map.assign (cc (0, 74), macro, toggle), 1);

    // A negative key marks an empty slot.
    EXPECT_LT (map.slots[0].key.load(), 0);
    EXPECT_EQ (map.slots[0].target.kind.load(), Target::none);
    EXPECT_EQ (map.find (volume), -1);
    EXPECT_EQ (map.find (macro), 1);
    EXPECT_EQ (map.slots[1].key.load(), cc (0, 74).packed());
    EXPECT_EQ (map.slots[1].mode.load(), toggle);
    // One count per assign, although the second one both emptied a slot and filled another.
    EXPECT_EQ (map.changeCount.load(), 2);

    // The freed slot 0 waits for the ring to come round.
    EXPECT_EQ (map.assign (note (3, 60), volume, knob), 2);
    EXPECT_EQ (map.nextSlot, 3);
}

TEST (LinkMapAssign, LinkingALinkedControlReplacesItsSourceAndResetsTheSlot)
{
    Map map;
    const Target play (Target::transport, 0, 0);

    ASSERT_EQ (map.assign (note (0, 36), play, push), 0);
    map.slots[0].lastValue = 100;
    // Dirty values, so that the reset of the retired slot can be seen. -1 means nothing is
    // pending.
    map.slots[0].pending = 1001;

    // Modes outside 0..2 are clamped.
    EXPECT_EQ (map.assign (cc (9, 20), play, 7), 1);
    EXPECT_LT (map.slots[0].key.load(), 0);
    EXPECT_EQ (map.slots[0].pending.load(), -1);
    EXPECT_EQ (map.find (play), 1);
    // The channel has to survive packing into the key and unpacking again.
    EXPECT_EQ (Source::unpack (map.slots[1].key).channel, 9);
    EXPECT_EQ (map.slots[1].mode.load(), push);
    EXPECT_EQ (map.slots[1].lastValue.load(), 0);
    EXPECT_EQ (map.slots[1].pending.load(), -1);

    // Repeating the same source and target still retires slot 1 and moves on to slot 2. Mode -4 is
    // raised to 0, knob.
    EXPECT_EQ (map.assign (cc (9, 20), play, -4), 2);
    EXPECT_EQ (map.slots[2].mode.load(), knob);
}

TEST (LinkMapAssign, RefusesEmptySourcesAndTargets)
{
    // One row each for a source without a kind, a source with a negative number, and a target
    // without a kind.
    const struct
    {
        Source source;
        Target target;
    } cases[] = {
        { { 0, 0, 10 }, { Target::bank, 0, 0 } },
        { { 2, 0, -1 }, { Target::bank, 0, 0 } },
        { cc (0, 10), {} },
    };

    for (const auto& c : cases)
    {
        // A new table per row, so an untouched count and ring position both read 0.
        Map map;
        EXPECT_EQ (map.assign (c.source, c.target, knob), -1);
        EXPECT_EQ (map.changeCount.load(), 0);
        EXPECT_EQ (map.nextSlot, 0);
    }
}

TEST (LinkMapAssign, FullTableRefusesNewLinksButReLinksExistingOnes)
{
    Map map;
    for (int i = 0; i < Map::kNumSlots; ++i)
        ASSERT_EQ (map.assign (nthSource (i), nthTarget (i), knob), i);
    // After the last slot the ring position wraps from 255 to 0.
    ASSERT_EQ (map.nextSlot, 0);

    const int count = map.changeCount.load();
    const Target fresh (Target::bank, 5, 0);
    // Neither the source nor the target is in the table, so no slot can be freed and the call
    // fails. The loop below makes sure that it did not overwrite a link on the way.
    EXPECT_EQ (map.assign (cc (15, 1), fresh, knob), -1);
    EXPECT_EQ (map.changeCount.load(), count);
    for (int i = 0; i < Map::kNumSlots; ++i)
        EXPECT_EQ (map.slots[i].key.load(), nthSource (i).packed()) << i;

    // An existing source frees its own slot first.
    EXPECT_EQ (map.assign (nthSource (100), fresh, knob), 100);
    EXPECT_EQ (map.find (nthTarget (100)), -1);
    EXPECT_EQ (map.find (fresh), 100);

    // So does an existing target.
    EXPECT_EQ (map.assign (cc (15, 1), nthTarget (7), knob), 7);
    EXPECT_EQ (map.slots[7].key.load(), cc (15, 1).packed());
}

TEST (LinkMapFind, NodeParameterWithUnresolvedIndexMatchesOnlyItself)
{
    Map map;
    // Index -1 means the parameter is known by its id but not yet by its place in the node.
    const Target loaded (Target::nodeParam, 1, 5, -1, "cutoff"), resolved (Target::nodeParam, 1, 5, 3, "cutoff");
    map.assign (cc (0, 1), loaded, knob);

    // The lookup compares the index as well as the id, so a link that is still unresolved is not
    // found through the resolved target.
    EXPECT_EQ (map.find (resolved), -1);
    EXPECT_EQ (map.find (loaded), 0);
    // Stands for what resolving does: filling in the index is enough to make the two targets
    // equal.
    map.slots[0].target.param = 3;
    EXPECT_EQ (map.find (resolved), 0);
}

TEST (LinkTargetText, WritesAndReadsBack)
{
    const Target none;
    // The read-back target differs where the text holds less than the target. Plugin names and
    // node parameter indexes are not written, so an index of 3 comes back as -1. A parameter out
    // of range is written as the first one, so master 12 becomes master.volume. Plugin on/off in a
    // channel shares its text with node on/off and comes back as that. Channels and macros count
    // from 1 in the text, while plugin parameters count from 0. Channel index 8 is the master.
    const struct
    {
        Target target;
        const char* text;
        Target readBack;
    } cases[] = {
        { { Target::masterParam, 0, 0 }, "master.volume", { Target::masterParam, 0, 0 } },
        { { Target::masterParam, 0, 8 }, "master.midi_chord", { Target::masterParam, 0, 8 } },
        { { Target::masterParam, 0, 12 }, "master.volume", { Target::masterParam, 0, 0 } },
        { { Target::chanParam, 2, 2 }, "ch3.volume", { Target::chanParam, 2, 2 } },
        { { Target::chanParam, 7, 7 }, "ch8.drums", { Target::chanParam, 7, 7 } },
        { { Target::chanParam, 0, -1 }, "ch1.transpose", { Target::chanParam, 0, 0 } },
        { { Target::macro, 0, 3 }, "ch1.macro4", { Target::macro, 0, 3 } },
        { { Target::macro, 6, 8 }, "ch7.macro9", { Target::macro, 6, 8 } },
        { { Target::bank, 5, 0 }, "ch6.bank", { Target::bank, 5, 0 } },
        { { Target::variation, 4, 0 }, "ch5.var", { Target::variation, 4, 0 } },
        { { Target::transport, 0, 0 }, "transport.playstop", { Target::transport, 0, 0 } },
        { { Target::transport, 0, 1 }, "transport.rewind", { Target::transport, 0, 1 } },
        { { Target::transport, 0, 2 }, "transport.stop", { Target::transport, 0, 2 } },
        { { Target::transport, 0, 9 }, "transport.playstop", { Target::transport, 0, 0 } },
        { { Target::nodeParam, 1, 5, 3, "cutoff" }, "ch2.n5.cutoff", { Target::nodeParam, 1, 5, -1, "cutoff" } },
        { { Target::nodeParam, 1, 5, 3 }, "", none },
        { { Target::nodeOn, 0, 12 }, "ch1.n12.on", { Target::nodeOn, 0, 12 } },
        { { Target::pluginParam, 1, 5, 0, "Synth" }, "ch2.n5.p0", { Target::pluginParam, 1, 5, 0 } },
        { { Target::pluginParam, 8, 2, 7 }, "master.fx2.p7", { Target::pluginParam, 8, 2, 7 } },
        { { Target::pluginOn, 8, 1, 0, "Comp" }, "master.fx1.on", { Target::pluginOn, 8, 1 } },
        { { Target::pluginOn, 3, 4, 0, "Comp" }, "ch4.n4.on", { Target::nodeOn, 3, 4 } },
        { none, "", none },
        { { 11, 0, 0 }, "", none },
        { { -1, 0, 0 }, "", none },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (targetText (c.target), c.text);
        // Reads the expected text, not the one just written, so a writing error does not hide a
        // reading error.
        EXPECT_EQ (parseTargetText (c.text), c.readBack) << c.text;
    }
}

TEST (LinkTargetText, ReadsUnusualButValidTexts)
{
    // Leading zeros are accepted, and 2147483647, the largest int, is still a valid number. After
    // a node, "p" followed by digits alone is a plugin parameter. "p", "pan" and "p2x" are node
    // parameter ids, and an id may contain a dot.
    const struct
    {
        const char* text;
        Target target;
    } cases[] = {
        { "ch03.volume", { Target::chanParam, 2, 2 } },
        { "ch3x.pan", { Target::chanParam, 2, 3 } },     // only the leading digits count
        { "ch1.macro07", { Target::macro, 0, 6 } },
        { "ch1.n007.on", { Target::nodeOn, 0, 7 } },
        { "ch1.n5.p", { Target::nodeParam, 0, 5, -1, "p" } },
        { "ch1.n5.pan", { Target::nodeParam, 0, 5, -1, "pan" } },
        { "ch1.n5.p2x", { Target::nodeParam, 0, 5, -1, "p2x" } },
        { "ch1.n5.band.gain", { Target::nodeParam, 0, 5, -1, "band.gain" } },
        { "ch8.n0.p2147483647", { Target::pluginParam, 7, 0, 2147483647 } },
        { "ch1.n02147483647.on", { Target::nodeOn, 0, 2147483647 } },
        { "master.fx0.on", { Target::pluginOn, 8, 0 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parseTargetText (c.text), c.target) << c.text;
}

TEST (LinkTargetText, RejectsMalformedTexts)
{
    // Names are case-sensitive, "fx" belongs to the master and "n" to channels. 4294967299 is 2^32
    // + 3, which would wrap to channel 3, and 2147483648 is one more than an int holds.
    const char* const texts[] = {
        "", ".", "volume", "transport", "transport.", "transport.pause", "Transport.stop", "transport.stop.now",
        "master", "master.", "master.Volume", "master.gain", "master.volume.x", "master.fx1", "master.fx.on",
        "master.fx1x.on", "master.fx1.p", "master.fx1.px", "master.fx1.off", "master.n1.on",
        "ch", "ch.volume", "ch0.volume", "ch9.volume", "cha.volume", "chan1.volume", "CH1.volume", "c1.volume",
        "ch-1.volume", "ch1", "ch1.", "ch1.Volume", "ch1.volume.x", "ch1.Bank", "ch1.banks", "ch1.midi_chord",
        "ch1.macro", "ch1.macro0", "ch1.macro10", "ch1.Macro1", "ch1.n5", "ch1.n5.", "ch1.nx.on", "ch1.n.on",
        "ch1.n-5.on", "ch1.fx1.on",
        // Digits that wrap around int arithmetic to a valid channel (3) or macro (1).
        "ch4294967299.volume", "ch1.macro4294967297",
        // Digits beyond int fail rather than saturate to another control.
        "ch8.n0.p2147483648", "ch8.n0.p99999999999", "ch1.n2147483648.on", "ch1.n4294967301.cut",
        "master.fx4294967297.on", "master.fx2147483648.p0", "ch4294967297.bank",
    };

    // Failure is reported as a default target, the same result that empty text gives.
    for (const auto* text : texts)
        EXPECT_EQ (parseTargetText (text), Target()) << text;
}

TEST (LinkTexts, LabelsAndSourceTexts)
{
    // Channels, macros and plugin parameters are shown counting from 1, so index 6 reads "#7", but
    // node numbers are shown as they are. A plugin's name is used when the target has one,
    // otherwise a general word. A parameter index out of range falls back to "Master" or to the
    // channel's first parameter.
    const struct
    {
        Target target;
        const char* label;
    } labels[] = {
        { { Target::masterParam, 0, 3 }, "Tempo" },
        { { Target::masterParam, 0, 9 }, "Master" },
        { { Target::chanParam, 2, 2 }, "Ch 3  Volume" },
        { { Target::chanParam, 0, 8 }, "Ch 1  Transpose" },
        { { Target::macro, 7, 8 }, "Ch 8  Macro 9" },
        { { Target::bank, 1, 0 }, "Ch 2  Bank" },
        { { Target::variation, 1, 0 }, "Ch 2  Variation" },
        { { Target::transport, 0, 0 }, "Play / Stop" },
        { { Target::transport, 0, 1 }, "Rewind" },
        { { Target::transport, 0, 2 }, "Stop" },
        { { Target::nodeParam, 0, 5, 1, "cut" }, "Ch 1  Node 5  cut" },
        { { Target::nodeOn, 3, 4 }, "Ch 4  Node 4  On" },
        { { Target::pluginParam, 8, 2, 6 }, "Master  VST FX 2  #7" },
        { { Target::pluginParam, 1, 3, 0, "Synth" }, "Ch 2  Synth  #1" },
        { { Target::pluginOn, 8, 1, 0, "Comp" }, "Master  Comp  On" },
        { { Target::pluginOn, 0, 3 }, "Ch 1  Plugin  On" },
        { {}, "" },
        { { 11, 0, 0 }, "" },
        { { -3, 0, 0 }, "" },
    };
    for (const auto& c : labels)
        EXPECT_EQ (labelOf (c.target), c.label);

    EXPECT_EQ (note (15, 60).text(), "NOTE 60  (MIDI ch 16)");
    EXPECT_EQ (cc (0, 74).text(), "CC 74  (MIDI ch 1)");
    // A source without a kind or with a negative number has no text of its own and shows dashes.
    EXPECT_EQ ((Source { 0, 0, 5 }).text(), "--");
    EXPECT_EQ ((Source { 2, 0, -1 }).text(), "--");
}

TEST (LinkMapEdit, ModeChangesInPlaceAndClearAllCountsOnce)
{
    Map map;
    map.assign (cc (0, 1), { Target::bank, 0, 0 }, knob);
    map.assign (cc (0, 2), { Target::bank, 1, 0 }, knob);
    map.slots[1].lastValue = 90;
    const int count = map.changeCount.load();

    map.setMode (1, push);
    EXPECT_EQ (map.slots[1].mode.load(), push);
    EXPECT_EQ (map.slots[1].lastValue.load(), 90); // the slot keeps its state
    EXPECT_EQ (map.slots[1].key.load(), cc (0, 2).packed());
    EXPECT_EQ (map.changeCount.load(), count + 1);

    // Changing the mode of an empty slot must not count as a change.
    map.setMode (5, push); // an empty slot
    EXPECT_EQ (map.changeCount.load(), count + 1);

    map.clearAll();
    // Two links are removed, but the count rises by one.
    EXPECT_EQ (map.changeCount.load(), count + 2);
    for (auto& slot : map.slots)
        EXPECT_LT (slot.key.load(), 0);
    // Clearing does not restart the ring: the next link would go to slot 2, not slot 0.
    EXPECT_EQ (map.nextSlot, 2);
}
