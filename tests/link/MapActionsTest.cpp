/*
 * Exercises the processor's link actions: learning a link from incoming MIDI, and saving and
 * loading map documents on disk. Learning takes three stages in a fixed order: a control is armed,
 * a block captures the next source, and pumpLinks then makes the link and saves the map. Loading
 * either replaces the table and makes the result the map in force, or reports an error and leaves
 * the links as they were. A new processor reads the map in force while it is constructed, so
 * several tests prepare or delete that document first.
 */
#include "support/OfflineHost.h"
#include "engine/SettingsFolder.h"
#include "TargetPrint.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace korvel;
using link::Target;

namespace
{
// Constructing a processor reads this document, and learning or loading a map writes it.
juce::File mapInForce() { return productFolder().getChildFile ("MIDI Map.qmap"); }

void send (test::OfflineHost& host, std::initializer_list<juce::uint8> bytes)
{
    juce::MidiBuffer midi;
    midi.addEvent (std::data (bytes), (int) bytes.size(), 0);
    host.run (480, midi);
}

int filterUid (Engine& e)
{
    for (auto& n : e.graphs[0].nodes)
        if (n->type == graph::filter)
            return n->uid;
    // Reached only if the first channel's graph has no filter.
    return 0;
}
} // namespace

TEST (LinkLearn, ArmedControlTakesTheNextSourceWithItsAutomaticMode)
{
    // The mode follows from both sides: a controller gives a knob on volume but a toggle on mute,
    // and a note gives a toggle even on volume.
    const struct
    {
        Target target;
        std::initializer_list<juce::uint8> message;
        int mode;
    } cases[] = {
        { { Target::chanParam, 0, chan::volume }, { 0xB2, 20, 99 }, link::knob },
        { { Target::chanParam, 0, chan::mute }, { 0xB2, 20, 99 }, link::toggle },
        { { Target::chanParam, 0, chan::volume }, { 0x92, 20, 99 }, link::toggle }, // a note
    };

    for (const auto& c : cases)
    {
        // An older map would be loaded by the new processor and would also satisfy the check at
        // the end that a map was saved.
        mapInForce().deleteFile();
        test::OfflineHost host;
        host.prepare (48000.0, 480);
        auto& p = host.proc();
        const float before = host.engine().channels[0].params[chan::volume].load();

        p.armLinkLearn (c.target);
        EXPECT_TRUE (p.isLinkLearning (c.target));
        send (host, c.message);
        EXPECT_TRUE (host.engine().liveMidi.isEmpty()); // the captured message is not heard
        // Learning ends with the capture, before the link exists. The table is filled by the pump
        // below.
        EXPECT_FALSE (p.isLinkLearning (c.target));

        p.pumpLinks();
        const int slot = host.engine().links.find (c.target);
        ASSERT_GE (slot, 0);
        // The low half of status 0xB2 or 0x92 gives channel index 2, and the data byte gives
        // number 20.
        EXPECT_EQ (host.engine().links.slots[slot].key.load(), (link::Source { c.message.begin()[0] == 0x92 ? 1 : 2, 2, 20 }.packed()));
        EXPECT_EQ (host.engine().links.slots[slot].mode.load(), c.mode);
        EXPECT_EQ (p.learnTarget.kind.load(), Target::none);
        EXPECT_EQ (host.engine().channels[0].params[chan::volume].load(), before); // learning sets nothing
        EXPECT_TRUE (mapInForce().existsAsFile());
    }
}

TEST (LinkLearn, CancelLinksNothing)
{
    test::OfflineHost host;
    host.prepare (48000.0, 480);
    auto& p = host.proc();
    const Target volume { Target::chanParam, 0, chan::volume };

    p.armLinkLearn (volume);
    p.cancelLinkLearn();
    EXPECT_FALSE (p.isLinkLearning (volume));
    send (host, { 0xB0, 7, 100 });
    EXPECT_FALSE (host.engine().liveMidi.isEmpty());
    // Pumping after the cancel shows that no capture was left waiting to become a link. A learned
    // key of -1 means the same.
    p.pumpLinks();
    EXPECT_EQ (host.engine().links.find (volume), -1);
    EXPECT_EQ (host.engine().links.learnedKey.load(), -1);
}

TEST (LinkMapFiles, SavedDocumentIsByteExact)
{
    KorvelProcessor p;
    p.engine->links.assign ({ 2, 0, 74 }, { Target::chanParam, 2, chan::volume }, link::knob);
    p.engine->links.assign ({ 1, 9, 36 }, { Target::pluginOn, 8, 2, 0, "A Fairly Long Plugin Name" }, link::push);

    const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("maps/Mine.xml");
    ASSERT_TRUE (p.saveMapAs (file).wasOk());
    // The extension asked for is replaced, so nothing appears under the .xml name.
    EXPECT_FALSE (file.existsAsFile());
    const auto written = file.withFileExtension (".qmap");
    // Channel indexes 0 and 9 are written as 1 and 10. The plugin attribute appears only for the
    // target that carries a name, and the long second link wraps onto another line.
    EXPECT_EQ (written.loadFileAsString(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
               "<KORVEL_MIDI_MAP version=\"1\">\r\n"
               "  <LINK target=\"ch3.volume\" source=\"cc\" channel=\"1\" number=\"74\" mode=\"knob\"/>\r\n"
               "  <LINK target=\"master.fx2.on\" source=\"note\" channel=\"10\" number=\"36\"\r\n"
               "        mode=\"push\" plugin=\"A Fairly Long Plugin Name\"/>\r\n"
               "</KORVEL_MIDI_MAP>\r\n");

    // A file where the folder should be.
    const auto blocker = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    const auto refused = p.saveMapAs (blocker.getChildFile ("Map"));
    // The message names the path that was tried, with the extension already added.
    EXPECT_EQ (refused.getErrorMessage(), "Couldn't write " + blocker.getChildFile ("Map.qmap").getFullPathName());
}

TEST (LinkMapFiles, LoadedMapResolvesNodeLinksAtOnceAndBecomesTheMapInForce)
{
    KorvelProcessor p;
    // Pumping before the load keeps a first sight of the graphs from doing the resolving that
    // loadMap has to do itself.
    p.pumpLinks(); // the graphs are seen
    const int uid = filterUid (*p.engine);
    const auto file = link::mapsFolder().getChildFile ("Live.qmap");
    ASSERT_TRUE (file.replaceWithText ("<KORVEL_MIDI_MAP version=\"1\"><LINK target=\"ch1.n" + juce::String (uid)
                                       + ".res\" source=\"cc\" channel=\"2\" number=\"5\"/></KORVEL_MIDI_MAP>"));
    const int graphCounter = p.graphCounter;

    ASSERT_TRUE (p.loadMap (file).wasOk());
    const int slot = p.engine->links.find ({ Target::nodeParam, 0, uid, 2, "res" });
    EXPECT_GE (slot, 0); // resolved, so a panel's link to the same control finds it
    EXPECT_EQ (p.graphCounter, graphCounter); // no graph changed
    EXPECT_TRUE (mapInForce().existsAsFile());
    // Equal counts mean that there is no unsaved change, so the next pump has nothing to write.
    EXPECT_EQ (p.savedMapCount, p.engine->links.changeCount.load());

    // The next processor loads it without saving it again.
    const auto saved = mapInForce().getLastModificationTime();
    KorvelProcessor next;
    EXPECT_EQ (next.savedMapCount, next.engine->links.changeCount.load());
    next.pumpLinks();
    // The pump would have saved here if loading in the constructor had counted as a change.
    EXPECT_EQ (mapInForce().getLastModificationTime(), saved);
    EXPECT_GE (next.engine->links.find ({ Target::nodeParam, 0, uid, 2, "res" }), 0);
}

TEST (LinkMapFiles, RefusedFilesLeaveTheTable)
{
    KorvelProcessor p;
    p.engine->links.assign ({ 2, 0, 1 }, { Target::bank, 0, 0 }, link::knob);
    const auto folder = link::mapsFolder();
    EXPECT_TRUE (folder.isDirectory());

    const auto big = folder.getChildFile ("Big.qmap");
    {
        // The inner scope closes the stream, so the whole document is on disk before it is loaded.
        juce::FileOutputStream out (big);
        out << "<KORVEL_MIDI_MAP version=\"1\">";
        const juce::String comment ("<!--" + juce::String::repeatedString ("x", 1 << 16) + "-->");
        // 65 comments of 65543 bytes make 4260295 bytes, a little over 4 MiB. The root element is
        // the right one, so size is the only ground for refusal.
        for (int i = 0; i < 65; ++i)
            out << comment;
        out << "</KORVEL_MIDI_MAP>";
    }
    const auto other = folder.getChildFile ("Set.qmap");
    other.replaceWithText ("<KORVELSET/>");

    // Too large, wrong root element, not there, and a folder: the four share one message, and the
    // link made above stays in slot 0.
    for (const auto& f : { big, other, folder.getChildFile ("Missing.qmap"), folder })
    {
        const auto result = p.loadMap (f);
        EXPECT_EQ (result.getErrorMessage(), f.getFileName() + " is not a Korvel MIDI map.");
        EXPECT_EQ (p.engine->links.find ({ Target::bank, 0, 0 }), 0);
    }
}

TEST (LinkMapFiles, UnsafeDocumentsAreRefusedOnLoadAndIgnoredAtConstruction)
{
    const auto folder = link::mapsFolder();
    const auto entity = folder.getChildFile ("Entity.qmap");
    // The entity refers to itself, so expanding it would never end. The link before it would show
    // up in the table if part of the document were used.
    ASSERT_TRUE (entity.replaceWithText ("<!DOCTYPE K [<!ENTITY a \"&a;\">]><KORVEL_MIDI_MAP version=\"1\">"
                                         "<LINK target=\"ch1.bank\" source=\"cc\" number=\"1\"/>&a;</KORVEL_MIDI_MAP>"));
    const auto fifo = folder.getChildFile ("Fifo.qmap");
    // Opening a pipe for reading normally waits for a writer, and there is none here. A load that
    // tried it would hang the test instead of failing it.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    {
        KorvelProcessor p;
        for (const auto& f : { entity, fifo })
        {
            EXPECT_EQ (p.loadMap (f).getErrorMessage(), f.getFileName() + " is not a Korvel MIDI map.");
            EXPECT_EQ (p.engine->links.find ({ Target::bank, 0, 0 }), -1);
        }
    }

    // The same files as the map in force leave the table empty.
    for (const auto& f : { entity, fifo })
    {
        mapInForce().deleteFile();
        productFolder().createDirectory();
        // The pipe is created anew because copying it would mean reading from it.
        if (f == fifo)
            ASSERT_EQ (mkfifo (mapInForce().getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (f.copyFileTo (mapInForce()));
        // The constructor has no result to return, so an empty table is the only sign that the
        // document was ignored.
        KorvelProcessor p;
        EXPECT_EQ (p.engine->links.find ({ Target::bank, 0, 0 }), -1);
    }
    // Removes the pipe, which would otherwise remain as the map in force for the next processor.
    mapInForce().deleteFile();
}
