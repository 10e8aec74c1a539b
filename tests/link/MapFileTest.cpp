/*
 * Checks how a link table is read from its XML document, written back and saved on disk. The tests
 * fill a Map through read() or assign(), then look at its slots, its change counter or the XML.
 * Slots are handed out in a ring from nextSlot, so the expected slot numbers follow from the order
 * of the calls. Files go into a scratch folder that is deleted after the test.
 */
#include "link/Link.h"
#include "link/TargetText.h"
#include "TargetPrint.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvel::link;

namespace
{
class LinkMapFile : public ::testing::Test
{
protected:
    /** Reads a KORVEL_MIDI_MAP document whose body is links into map. */
    void read (const juce::String& links)
    {
        // The links go in unescaped, so a test can pass elements, loose text or nothing. A failed
        // ASSERT below leaves read() but not the test that called it.
        const auto root = juce::parseXML ("<KORVEL_MIDI_MAP version=\"1\">" + links + "</KORVEL_MIDI_MAP>");
        ASSERT_NE (root, nullptr);
        map.fromXml (*root);
    }

    /** Indices of the full slots, in slot order. */
    std::vector<int> fullSlots() const
    {
        std::vector<int> full;
        // A key of zero or more marks a full slot; the target plays no part.
        for (int s = 0; s < Map::kNumSlots; ++s)
            if (map.slots[s].key.load() >= 0)
                full.push_back (s);
        return full;
    }

    juce::File scratch (const juce::String& path) const
    {
        // An empty path gives the map-file-test folder itself, which is how TearDown deletes the
        // whole tree.
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("map-file-test").getChildFile (path);
    }

    void TearDown() override { scratch ({}).deleteRecursively(); }

    Map map;
};
} // namespace

// Channels are written 1 to 16 and kept as 0 to 15, and values out of range go to the nearest end:
// channel 40 becomes 16 and is kept as 15. Kind 1 is a note; kind 2 is a cc and also the fallback
// for a missing or unknown source. Source and mode match by exact case, so NOTE gives a cc and
// TOGGLE gives knob.
TEST_F (LinkMapFile, ReadsSourceChannelNumberAndMode)
{
    const struct
    {
        const char* attributes;
        int kind, channel, number, mode;
    } cases[] = {
        { "", 2, 0, 0, knob },
        { "source=\"note\" channel=\"16\" number=\"127\" mode=\"toggle\"", 1, 15, 127, toggle },
        { "source=\"cc\" channel=\"3\" number=\"74\" mode=\"push\"", 2, 2, 74, push },
        { "source=\"NOTE\"", 2, 0, 0, knob },
        { "source=\"\"", 2, 0, 0, knob },
        { "channel=\"0\"", 2, 0, 0, knob },
        { "channel=\"-5\"", 2, 0, 0, knob },
        { "channel=\"40\"", 2, 15, 0, knob },
        { "channel=\"99999999999\"", 2, 15, 0, knob },
        { "channel=\"4294967299\"", 2, 15, 0, knob }, // wraps to 3 without saturation
        { "channel=\"abc\"", 2, 0, 0, knob },
        { "channel=\"5x\" number=\"12.7\"", 2, 4, 12, knob },
        { "channel=\" 7\" number=\" 9\"", 2, 6, 9, knob },
        { "number=\"200\"", 2, 0, 127, knob },
        { "number=\"-3\"", 2, 0, 0, knob },
        { "mode=\"TOGGLE\"", 2, 0, 0, knob },
        { "mode=\"Push\"", 2, 0, 0, knob },
        { "mode=\"knob\"", 2, 0, 0, knob },
        { "mode=\"toggle \"", 2, 0, 0, knob },
    };

    const Target bank (Target::bank, 1, 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        read (juce::String ("<LINK target=\"ch2.bank\" ") + c.attributes + "/>");
        // Each read replaces the table but goes on round the ring, so the row's link sits in a new
        // slot every time and has to be looked up by target.
        const int slot = map.find (bank);
        ASSERT_GE (slot, 0);
        const auto source = Source::unpack (map.slots[slot].key);
        EXPECT_EQ (source.kind, c.kind);
        EXPECT_EQ (source.channel, c.channel);
        EXPECT_EQ (source.number, c.number);
        EXPECT_EQ (map.slots[slot].mode.load(), c.mode);
    }
}

// The plugin attribute becomes the target's name for pluginParam and for the master's pluginOn. A
// node parameter keeps the name from its target text, gain, while a node switch and a bank ignore
// the attribute. The master is channel 8, so master.fx1.on is channel 8, index 1.
TEST_F (LinkMapFile, PluginAttributeNamesOnlyHostedPlugins)
{
    const struct
    {
        const char* element;
        Target target;
    } cases[] = {
        { "<LINK target=\"ch2.n5.p3\" plugin=\"Synth\"/>", { Target::pluginParam, 1, 5, 3, "Synth" } },
        { "<LINK target=\"ch2.n5.p3\"/>", { Target::pluginParam, 1, 5, 3 } },
        { "<LINK target=\"master.fx1.on\" plugin=\"Comp\"/>", { Target::pluginOn, 8, 1, 0, "Comp" } },
        { "<LINK target=\"ch1.n4.on\" plugin=\"Comp\"/>", { Target::nodeOn, 0, 4 } },
        { "<LINK target=\"ch1.n4.gain\" plugin=\"Comp\"/>", { Target::nodeParam, 0, 4, -1, "gain" } },
        { "<LINK target=\"ch1.bank\" plugin=\"Comp\"/>", { Target::bank, 0, 0 } },
    };

    for (const auto& c : cases)
    {
        read (c.element);
        ASSERT_EQ (fullSlots().size(), 1u) << c.element;
        EXPECT_EQ (map.targetOf (fullSlots()[0]), c.target) << c.element;
    }
}

// Reading empties the old slots but does not reset nextSlot: the assigned links fill slots 0 to 2,
// so the two that are read go into 3 and 4.
TEST_F (LinkMapFile, ReaderReplacesTheTableAndKeepsTheRing)
{
    map.assign ({ 2, 0, 1 }, { Target::bank, 0, 0 }, knob);
    map.assign ({ 2, 0, 2 }, { Target::bank, 1, 0 }, knob);
    map.assign ({ 2, 0, 3 }, { Target::bank, 2, 0 }, knob);
    // A code still waiting here must go with its link, or it could act on a later link in the same
    // slot.
    map.slots[1].pending = 1000;
    const int count = map.changeCount.load();

    read ("<LINK target=\"ch5.var\" number=\"1\"/><LINK target=\"transport.stop\" number=\"9\"/>");

    EXPECT_EQ (fullSlots(), (std::vector<int> { 3, 4 }));
    EXPECT_EQ (map.targetOf (3), Target (Target::variation, 4, 0));
    EXPECT_EQ (map.targetOf (4), Target (Target::transport, 0, 2));
    for (int s : { 0, 1, 2 })
    {
        EXPECT_EQ (map.slots[s].pending.load(), -1);
        EXPECT_EQ (map.slots[s].target.kind.load(), Target::none);
    }
    // Emptying the table counts as one change, and the two links add one each.
    EXPECT_EQ (map.changeCount.load(), count + 1 + 2);
    EXPECT_EQ (map.nextSlot, 5);

    // An empty document still counts as one edit.
    read ("");
    EXPECT_TRUE (fullSlots().empty());
    EXPECT_EQ (map.changeCount.load(), count + 4);
    EXPECT_EQ (map.nextSlot, 5);
}

// Tag names match in any case but target text does not: link and Link are read, CH3.bank is
// skipped. A LINK nested in another is not read either. Skipped elements take no slot, so the
// three readable links are packed into slots 0 to 2.
TEST_F (LinkMapFile, SkipsUnreadableElementsAndKeepsTheRest)
{
    read ("<LINK number=\"1\"/>"
          "<LINK target=\"\" number=\"2\"/>"
          "<LINK target=\"ch9.bank\" number=\"3\"/>"
          "<OTHER target=\"ch1.var\" number=\"4\"/>"
          "loose text"
          "<link target=\"ch1.bank\" number=\"5\"/>"
          "<Link target=\"ch2.bank\" number=\"6\"/>"
          "<LINK target=\"CH3.bank\" number=\"7\"/>"
          "<LINK target=\"ch3.bank\" number=\"8\"><LINK target=\"ch4.bank\" number=\"9\"/></LINK>");

    ASSERT_EQ (fullSlots(), (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ (map.targetOf (0), Target (Target::bank, 0, 0));
    EXPECT_EQ (map.targetOf (1), Target (Target::bank, 1, 0));
    EXPECT_EQ (map.targetOf (2), Target (Target::bank, 2, 0));
    EXPECT_EQ (Source::unpack (map.slots[2].key).number, 8);
}

// A source or a target belongs to one link at most. The elements take slots 0 to 3 in turn; the
// second empties slot 0 because it shares note 60, and the fourth empties slot 2 because it shares
// ch2.macro1.
TEST_F (LinkMapFile, LaterElementWinsForTheSameSourceOrTarget)
{
    read ("<LINK target=\"ch1.bank\" source=\"note\" number=\"60\"/>"
          "<LINK target=\"ch1.var\" source=\"note\" number=\"60\"/>" // same source
          "<LINK target=\"ch2.macro1\" number=\"10\"/>"
          "<LINK target=\"ch2.macro1\" number=\"11\" mode=\"toggle\"/>"); // same target

    ASSERT_EQ (fullSlots(), (std::vector<int> { 1, 3 }));
    EXPECT_EQ (map.targetOf (1), Target (Target::variation, 0, 0));
    EXPECT_EQ (map.find ({ Target::bank, 0, 0 }), -1);
    EXPECT_EQ (Source::unpack (map.slots[3].key).number, 11);
    EXPECT_EQ (map.slots[3].mode.load(), toggle);
}

// Offers one link more than the table holds, with distinct sources and targets so that none
// replaces another. With 256 slots the extra one is i = 256, ch1.n32.on from cc 0 on channel 2. It
// must be left out and not go round the ring over the first link.
TEST_F (LinkMapFile, ReaderStopsAtAFullTable)
{
    juce::String links;
    for (int i = 0; i <= Map::kNumSlots; ++i)
        links << "<LINK target=\"ch" << (i % 8 + 1) << ".n" << (i / 8) << ".on\" source=\"" << (i < 128 ? "note" : "cc")
              << "\" number=\"" << (i % 128) << "\" channel=\"" << (i / 256 + 1) << "\"/>";
    read (links);

    EXPECT_EQ (fullSlots().size(), (size_t) Map::kNumSlots);
    EXPECT_EQ (map.find ({ Target::nodeOn, 0, 32 }), -1);
}

// The link for cc 74 starts in slot 0, but assigning it again moves it to slot 3, so it is written
// after slots 1 and 2.
TEST_F (LinkMapFile, WritesLinksInSlotOrder)
{
    map.assign ({ 2, 0, 74 }, { Target::chanParam, 2, 2 }, knob);
    map.assign ({ 1, 15, 36 }, { Target::pluginParam, 8, 2, 7, "Comp" }, push);
    map.assign ({ 2, 3, 1 }, { Target::pluginOn, 1, 6 }, toggle);
    map.assign ({ 2, 0, 74 }, { Target::chanParam, 2, 2 }, knob); // moves to slot 3

    // Full slots without a target text, and a key without a source kind, are left out.
    map.assign ({ 2, 0, 80 }, { Target::nodeParam, 0, 1, 2 }, knob);
    // The link above lacks a parameter name; this one has a target kind with no text form.
    map.assign ({ 2, 0, 81 }, { 11, 0, 0 }, knob);
    map.slots[9].target = Target (Target::bank, 0, 0);
    map.slots[9].key = 5;

    const int count = map.changeCount.load();
    const auto root = map.toXml();
    EXPECT_EQ (map.changeCount.load(), count);

    ASSERT_EQ (root->getTagName(), "KORVEL_MIDI_MAP");
    ASSERT_EQ (root->getNumAttributes(), 1);
    EXPECT_EQ (root->getAttributeName (0), "version");
    EXPECT_EQ (root->getStringAttribute ("version"), "1");

    const std::vector<std::vector<std::pair<const char*, const char*>>> expected = {
        { { "target", "master.fx2.p7" }, { "source", "note" }, { "channel", "16" }, { "number", "36" }, { "mode", "push" }, { "plugin", "Comp" } },
        { { "target", "ch2.n6.on" }, { "source", "cc" }, { "channel", "4" }, { "number", "1" }, { "mode", "toggle" } },
        { { "target", "ch3.volume" }, { "source", "cc" }, { "channel", "1" }, { "number", "74" }, { "mode", "knob" } },
    };

    ASSERT_EQ (root->getNumChildElements(), (int) expected.size());
    for (int i = 0; i < (int) expected.size(); ++i)
    {
        const auto* link = root->getChildElement (i);
        EXPECT_EQ (link->getTagName(), "LINK");
        ASSERT_EQ (link->getNumAttributes(), (int) expected[(size_t) i].size()) << i;
        for (int a = 0; a < link->getNumAttributes(); ++a)
        {
            EXPECT_EQ (link->getAttributeName (a), expected[(size_t) i][(size_t) a].first) << i;
            EXPECT_EQ (link->getAttributeValue (a), expected[(size_t) i][(size_t) a].second) << i;
        }
    }
}

TEST_F (LinkMapFile, SaveWritesTheDocumentIntoAMissingFolder)
{
    map.assign ({ 2, 0, 74 }, { Target::chanParam, 2, 2 }, knob);
    map.assign ({ 1, 9, 60 }, { Target::pluginParam, 1, 5, 12, "A rather long plug-in name" }, toggle);
    const auto file = scratch ("Korvel/MIDI Maps/My Map.qmap");

    ASSERT_TRUE (map.save (file));

    const auto text = file.loadFileAsString();
    EXPECT_EQ (text, map.toXml()->toString());
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    // The map must be the one visible entry, and the next line looks for dot files, so a temporary
    // file left behind would fail one of the two.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
}

// A plain file stands where the folder should be, so save() can't create it and must report that.
TEST_F (LinkMapFile, SaveFailsWhenTheFolderCannotBeMade)
{
    const auto blocker = scratch ("not-a-folder");
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    map.assign ({ 2, 0, 74 }, { Target::bank, 0, 0 }, knob);

    EXPECT_FALSE (map.save (blocker.getChildFile ("MIDI Map.qmap")));
    EXPECT_EQ (blocker.loadFileAsString(), "x");
}

// Two targets come back changed, because the text holds less than the target does. A node
// parameter keeps its name but its param 6 turns into -1, and pluginOn on a node channel reads
// back as nodeOn without the plug-in name.
TEST_F (LinkMapFile, WriteThenReadGivesBackTheLinks)
{
    const struct
    {
        Source source;
        Target written;
        int mode;
        Target readBack;
    } links[] = {
        { { 2, 0, 0 }, { Target::masterParam, 0, 3 }, knob, { Target::masterParam, 0, 3 } },
        { { 1, 15, 127 }, { Target::chanParam, 7, 4 }, toggle, { Target::chanParam, 7, 4 } },
        { { 2, 1, 20 }, { Target::macro, 2, 8 }, knob, { Target::macro, 2, 8 } },
        { { 2, 1, 21 }, { Target::bank, 3, 0 }, knob, { Target::bank, 3, 0 } },
        { { 2, 1, 22 }, { Target::variation, 3, 0 }, knob, { Target::variation, 3, 0 } },
        { { 1, 0, 36 }, { Target::transport, 0, 0 }, push, { Target::transport, 0, 0 } },
        { { 1, 0, 37 }, { Target::transport, 0, 1 }, push, { Target::transport, 0, 1 } },
        { { 2, 4, 5 }, { Target::nodeParam, 4, 17, 6, "cutoff" }, knob, { Target::nodeParam, 4, 17, -1, "cutoff" } },
        { { 2, 4, 6 }, { Target::nodeOn, 4, 17 }, toggle, { Target::nodeOn, 4, 17 } },
        { { 2, 5, 7 }, { Target::pluginParam, 5, 3, 42, "Synth" }, knob, { Target::pluginParam, 5, 3, 42, "Synth" } },
        { { 2, 5, 8 }, { Target::pluginParam, 8, 1, 0 }, knob, { Target::pluginParam, 8, 1, 0 } },
        { { 2, 5, 9 }, { Target::pluginOn, 8, 2, 0, "Comp" }, toggle, { Target::pluginOn, 8, 2, 0, "Comp" } },
        { { 2, 5, 10 }, { Target::pluginOn, 6, 9, 0, "Comp" }, toggle, { Target::nodeOn, 6, 9 } },
    };

    // Sources and targets must stay distinct in the table above, or a later row would push out an
    // earlier one.
    for (const auto& l : links)
        ASSERT_GE (map.assign (l.source, l.written, l.mode), 0);
    const auto file = scratch ("MIDI Map.qmap");
    ASSERT_TRUE (map.save (file));

    Map loaded;
    loaded.nextSlot = 250; // the links are packed from here, round the end of the ring
    const auto root = juce::parseXML (file);
    ASSERT_NE (root, nullptr);
    loaded.fromXml (*root);

    int n = 0;
    for (const auto& l : links)
    {
        // Rows are loaded in the order they were assigned: with 256 slots, rows 0 to 5 take slots
        // 250 to 255 and row 6 wraps to slot 0.
        const int slot = (250 + n++) % Map::kNumSlots;
        EXPECT_EQ (loaded.targetOf (slot), l.readBack) << slot;
        EXPECT_EQ (loaded.slots[slot].key.load(), l.source.packed()) << slot;
        EXPECT_EQ (loaded.slots[slot].mode.load(), l.mode) << slot;
    }
    EXPECT_EQ (loaded.nextSlot, (250 + n) % Map::kNumSlots);
    // Counts over the whole table, so a stray link outside the expected slots is found too.
    int full = 0;
    for (const auto& slot : loaded.slots)
        full += slot.key.load() >= 0 ? 1 : 0;
    EXPECT_EQ (full, n);
}
