/*
 * Runs whole processors through start-up, host queries, prepare and process calls, MIDI link
 * handling and plug-in loading. The constructor reads Default.qset and the MIDI map from the
 * product folder, so a test has to write those files before it creates the processor. Link changes
 * are made on the engine's slots and reach the map file when pumpLinks is called, which also
 * finishes a learn. Plug-in loads complete later on the message loop, so the tests pump it and
 * wait for the callback, or check that no callback comes.
 */
#include "support/Messages.h"
#include "support/OfflineHost.h"

#include "engine/Macros.h"
#include "engine/SettingsFolder.h"
#include "ui/KorvelEditor.h"

#include <gtest/gtest.h>

using namespace korvel;

namespace
{
void writeDefaultSet (const juce::String& xml)
{
    // Must run before the processor is created. A failed ASSERT in here leaves only this helper,
    // not the calling test, although the test is still marked as failed.
    const auto sets = productFolder().getChildFile ("Sets");
    ASSERT_TRUE (sets.createDirectory());
    ASSERT_TRUE (sets.getChildFile ("Default.qset").replaceWithText (xml));
}

int usedLinkSlots (const Engine& e)
{
    int used = 0;
    // A slot is in use when its key is 0 or more; free slots hold a negative key.
    for (auto& s : e.links.slots)
        used += s.key.load() >= 0 ? 1 : 0;
    return used;
}

/** An LV2 instrument from Debian's mda-lv2 package. */
juce::File mdaBundle() { return juce::File ("/usr/lib/lv2/mda.lv2"); }
} // namespace

TEST (KorvelProcessorTest, FirstStartWithoutFilesBuildsTheFactoryState)
{
    KorvelProcessor p;
    auto& e = *p.engine;

    EXPECT_FLOAT_EQ (p.uiScale, 0.55f);
    EXPECT_FALSE (p.rollDark);
    EXPECT_FALSE (p.mixerShown);
    EXPECT_EQ (usedLinkSlots (e), 0);
    EXPECT_EQ (p.savedMapCount, e.links.changeCount.load());
    EXPECT_EQ (p.info.name, "Default");
    EXPECT_TRUE (p.setFile.isEmpty());
    // Start-up counts as exactly one state and one graph change. A default set does not add a
    // second state change on top, as the next test shows.
    EXPECT_EQ (p.stateCounter, 1);
    EXPECT_EQ (p.graphCounter, 1);

    EXPECT_EQ (e.master[mst::tempo].load(), 120.0f);
    EXPECT_EQ (e.master[mst::chordLow].load(), 36.0f);
    for (auto& chan : e.sequencer.chans)
    {
        EXPECT_EQ (chan.selected.load(), 0);
        EXPECT_TRUE (chan.switchNow.load());
    }

    ASSERT_EQ (e.rack.inserts.size(), 3u);
    // The order matters as well as the kinds: drive first, limiter last. All three are built in,
    // which is type 0, and start switched off.
    const int kinds[] = { inserts::drive, inserts::width, inserts::limiter };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (e.rack.inserts[i]->type, 0);
        EXPECT_EQ (e.rack.inserts[i]->fx->kind, kinds[i]);
        EXPECT_FALSE (e.rack.inserts[i]->on.load());
    }

    // Every channel has the factory graph: eight effects in a chain, Output, Sidechain In and Out.
    for (auto& g : e.graphs)
    {
        ASSERT_EQ (g.nodes.size(), 11u);
        EXPECT_EQ (g.nodes[0]->type, graph::output);
        EXPECT_EQ (g.wires.size(), 8u);
    }
    EXPECT_EQ (e.channels[3].macros[0].target.load(), macros::channelCode (chan::octave));
}

TEST (KorvelProcessorTest, DefaultSetIsAppliedWhenItsRootIsASetInAnyCase)
{
    writeDefaultSet ("<korvelset version=\"7\" name=\"Warm Up\"><MASTER tempo=\"97.00\"/></korvelset>");
    KorvelProcessor p;
    EXPECT_EQ (p.info.name, "Warm Up");
    // The factory tempo is 120, so 97 can only come from the file.
    EXPECT_EQ (p.engine->master[mst::tempo].load(), 97.0f);
    EXPECT_EQ (p.setFile, productFolder().getChildFile ("Sets/Default.qset").getFullPathName());
    EXPECT_EQ (p.stateCounter, 1);
}

TEST (KorvelProcessorTest, ForeignOrBrokenDefaultSetGivesTheFactoryState)
{
    // Covers well-formed XML with a foreign root, text that is no XML, and an empty file. None of
    // them may leave a name or a set path behind.
    for (const char* xml : { "<OTHERSET name=\"X\"/>", "not xml at all", "" })
    {
        writeDefaultSet (xml);
        KorvelProcessor p;
        EXPECT_EQ (p.info.name, "Default") << xml;
        EXPECT_TRUE (p.setFile.isEmpty());
        EXPECT_EQ (p.engine->rack.inserts.size(), 3u);
    }
}

TEST (KorvelProcessorTest, HostFaceAnswersAsAGrooveBox)
{
    KorvelProcessor p;
    EXPECT_EQ (p.getName(), "Korvel");
    EXPECT_EQ (p.getTailLengthSeconds(), 8.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    // The index is ignored: there is one program, and its name is the name of the set. For the
    // same reason the two calls below change nothing.
    EXPECT_EQ (p.getProgramName (5), "Default");
    p.setCurrentProgram (3);
    p.changeProgramName (0, "Other");
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_TRUE (p.getParameters().isEmpty());

    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());

    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.checkBusesLayoutSupported (layout));
    // JUCE's checkBusesLayoutSupported first compares the bus counts with those of the processor,
    // which has no input. From here on isBusesLayoutSupported is called directly, so that the
    // answer comes from the processor's own rule: inputs are ignored and the first output must be
    // stereo.
    layout.inputBuses.add (juce::AudioChannelSet::create5point1());
    EXPECT_TRUE (p.isBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (p.isBusesLayoutSupported (layout));
    // Without an output bus there is no first bus to look at, and the answer has to be no.
    layout.outputBuses.clear();
    EXPECT_FALSE (p.isBusesLayoutSupported (layout));
}

TEST (KorvelProcessorTest, PrepareTakesDefaultsForMissingRateAndTinyBlocks)
{
    test::OfflineHost host;
    // A rate of 0 becomes 48000 and a block of 32 is raised to 64. The buffers follow the raised
    // size, not the size the host asked for.
    host.prepare (0.0, 32);
    auto& e = host.engine();
    EXPECT_EQ (e.sampleRate, 48000.0);
    EXPECT_EQ (e.blockSize, 64);
    for (int c = 0; c < kNumChannels; ++c)
    {
        EXPECT_EQ (e.chanOut[c].getNumSamples(), 64);
        EXPECT_EQ (e.chanSide[c].getNumChannels(), 2);
        EXPECT_EQ (e.graphs[c].sampleRate, 48000.0);
        EXPECT_EQ (e.graphs[c].playHead, &e.playHead);
    }
    EXPECT_EQ (e.mixBus.getNumSamples(), 64);

    // Preparing again replaces the earlier values, so the fallback rate does not stick.
    host.prepare (96000.0, 4096);
    EXPECT_EQ (e.sampleRate, 96000.0);
    EXPECT_EQ (e.blockSize, 4096);
}

TEST (KorvelProcessorTest, BlocksAreSilentAndFiniteAndUnpreparedBlocksAreCleared)
{
    test::OfflineHost host;
    auto& out = host.run (256, {}, 4);
    // Leaves a full-scale sample in the output, so that an unprepared block which merely returned
    // would be noticed.
    out.setSample (0, 0, 1.0f);
    host.run (256, {}, 4); // not prepared: cleared
    EXPECT_EQ (host.output.getMagnitude (0, 256), 0.0f);

    host.prepare (48000.0, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 10);
    host.setTransport (120.0, 0.0, true);
    // 1000 samples are more than the 512 prepared for, so the block has to be handled in parts.
    // The third channel lies beyond the stereo output and must come back silent.
    host.run (1000, midi, 3);
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE (std::isfinite (host.output.getSample (ch, i)));
    EXPECT_EQ (host.output.getMagnitude (2, 0, 1000), 0.0f);
}

TEST (KorvelProcessorTest, MapInForceIsLoadedAndSavedOnlyWhenChanged)
{
    const auto file = productFolder().getChildFile ("MIDI Map.qmap");
    productFolder().createDirectory();
    ASSERT_TRUE (file.replaceWithText ("<korvel_midi_map version=\"1\"><LINK target=\"ch2.volume\" source=\"cc\" channel=\"1\" number=\"7\" mode=\"knob\"/></korvel_midi_map>"));
    const auto before = file.getLastModificationTime();

    KorvelProcessor p;
    EXPECT_EQ (usedLinkSlots (*p.engine), 1);
    p.pumpLinks();
    // An unchanged time stamp shows that the file was not written again.
    EXPECT_EQ (file.getLastModificationTime(), before); // loading is no change

    p.engine->links.assign ({ 2, 0, 8 }, { link::Target::chanParam, 3, chan::pan }, link::knob);
    p.pumpLinks();
    auto saved = juce::XmlDocument::parse (file);
    ASSERT_NE (saved, nullptr);
    // The file is written as a whole: the link loaded at start-up is still there beside the new
    // one.
    EXPECT_EQ (saved->getNumChildElements(), 2);
}

TEST (KorvelProcessorTest, LearnLinksTheCapturedSourceWithAnAutomaticMode)
{
    KorvelProcessor p;
    auto& links = p.engine->links;
    const link::Target mute { link::Target::chanParam, 1, chan::mute };

    // Learning is set up in this order: the target, then an empty key of -1, then the armed flag.
    // Once armed, a captured key can therefore neither miss its target nor be mistaken for an old
    // one.
    p.learnTarget = mute;
    links.learnedKey.exchange (-1);
    links.learnArmed.exchange (true);
    EXPECT_TRUE (p.isLinkLearning (mute));
    EXPECT_FALSE (p.isLinkLearning ({ link::Target::chanParam, 1, chan::solo }));

    // The audio thread's capture of controller 20 on MIDI channel 3.
    links.learnArmed.exchange (false);
    links.learnedKey.exchange ((link::Source { 2, 2, 20 }.packed()));
    // Does the message thread's half in one call: it takes the captured key, makes the link,
    // empties the target and writes the map file.
    p.pumpLinks();

    EXPECT_EQ (p.learnTarget.kind.load(), link::Target::none);
    const int slot = links.find (mute);
    ASSERT_GE (slot, 0);
    EXPECT_EQ (links.slots[slot].mode.load(), link::toggle); // a toggle row
    EXPECT_EQ (links.slots[slot].key.load(), (link::Source { 2, 2, 20 }.packed()));
    EXPECT_TRUE (productFolder().getChildFile ("MIDI Map.qmap").existsAsFile());

    // A continuous row linked from a controller is a knob; learn cancelled empties the target.
    const int volumeSlot = p.linkSource ({ 2, 0, 1 }, { link::Target::chanParam, 0, chan::volume });
    ASSERT_GE (volumeSlot, 0);
    EXPECT_EQ (links.slots[volumeSlot].mode.load(), link::knob);
    // The armed flag is still off and no key is waiting, so pumpLinks finds a target without a
    // learn in progress and drops it.
    p.learnTarget = mute;
    p.pumpLinks();
    EXPECT_EQ (p.learnTarget.kind.load(), link::Target::none);
}

TEST (KorvelProcessorTest, NodePluginLoadReportsWhenTheNodeWentMeanwhile)
{
    KorvelProcessor p;
    auto& g = p.engine->graphs[2];
    int vstiUid = 0;
    for (auto& n : g.nodes)
        if (n->type == graph::vsti)
            vstiUid = n->uid;

    // A load for a node that does not exist starts nothing.
    bool called = false;
    p.loadNodePlugin (2, 999, { mdaBundle(), {} }, [&] (const juce::String&) { called = true; });
    // Gives a wrongly started load some time to report. Nothing can be awaited here, since the
    // expected result is silence.
    test::pumpFor (50);
    EXPECT_FALSE (called);

    // Success reports an empty string, so the start value has to be something else for the wait
    // below to tell "done" from "not yet".
    juce::String error = "not called";
    p.loadNodePlugin (2, vstiUid, { mdaBundle(), {} }, [&] (const juce::String& e) { error = e; });
    // The load knows its node by channel and uid, not by pointer, so on completion it can find
    // that the node is gone. clear leaves only the Output node, hence the size of 1 below.
    g.clear(); // the user removed the node before the load completed
    ASSERT_TRUE (test::pumpUntil ([&] { return error != "not called"; }, 20000));
    EXPECT_EQ (error, "The plugin didn't load.");
    EXPECT_EQ (g.nodes.size(), 1u);
}

TEST (KorvelProcessorTest, NodePluginLoadInstallsThePlugin)
{
    KorvelProcessor p;
    p.prepareToPlay (48000.0, 256);
    auto& g = p.engine->graphs[0];
    // The pointer stays good across the load because the plug-in is put into the existing node and
    // the node is not replaced.
    auto* vstiNode = g.nodes[1].get();
    ASSERT_EQ (vstiNode->type, graph::vsti);
    const int counter = p.graphCounter;

    juce::String error = "not called";
    p.loadNodePlugin (0, vstiNode->uid, { mdaBundle(), {} }, [&] (const juce::String& e) { error = e; });
    ASSERT_TRUE (test::pumpUntil ([&] { return error != "not called"; }, 20000));
    EXPECT_EQ (error, "");
    ASSERT_NE (vstiNode->plugin, nullptr);
    EXPECT_TRUE (vstiNode->plugin->instance->getPluginDescription().isInstrument);
    EXPECT_EQ (vstiNode->file, mdaBundle());
    // Installing a plug-in counts as a graph change.
    EXPECT_GT (p.graphCounter, counter);
}

TEST (KorvelProcessorTest, ProcessorAndEditorSurviveRepeatedLivesWithLateCompletions)
{
    for (int round = 0; round < 3; ++round)
    {
        auto p = std::make_unique<KorvelProcessor>();
        p->prepareToPlay (44100.0, 128);
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
        // The default scale of 0.55 turns a full size of 2180 by 1200 into 1199 by 660.
        EXPECT_EQ (editor->getWidth(), 1199);  // 2180 at 0.55
        EXPECT_EQ (editor->getHeight(), 660);

        bool called = false;
        p->loadNodePlugin (0, p->engine->graphs[0].nodes[1]->uid, { mdaBundle(), {} }, [&] (const juce::String&) { called = true; });
        // JUCE requires an editor to be deleted before its processor.
        editor.reset();
        p.reset();
        // The flag is still in scope here, so a callback that came late would set it and be seen,
        // not write to dead memory.
        test::pumpFor (300); // the load completes after the processor is gone
        EXPECT_FALSE (called);
    }
}
