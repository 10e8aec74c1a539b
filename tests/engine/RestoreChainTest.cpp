/*
 * Checks how the plug-ins and inserts of a saved set are brought back. The helpers build set XML
 * as text, parse turns it into elements, and applySet takes it in and leaves a pending list that
 * the restoreNext chain works through. A built-in insert is made within a step, while a plug-in
 * load finishes later, so the tests pump messages until chainDone holds. They then read the rack,
 * the graphs and the names of what failed. Some tests take the first step by hand through
 * startChain, to look at the processor while a load is still under way.
 */
#include "support/Fixtures.h"
#include "support/Messages.h"

#include "engine/KorvelProcessor.h"
#include "sets/SafeXml.h"
#include "sets/SetWriter.h"

#include <gtest/gtest.h>

using namespace korvel;

namespace
{
/** A state text for a fixture behind JUCE's VST3 host: its wrapper XML with inner as the
    component's bytes. */
juce::String fixtureState (const juce::String& inner)
{
    // Two encodings are nested here: the inner bytes become base64 text inside IComponent, the XML
    // becomes JUCE's binary form, and that blob becomes base64 once more. innerState starts from
    // the binary form and undoes the rest.
    juce::XmlElement state ("VST3PluginState");
    juce::MemoryBlock bytes (inner.toRawUTF8(), inner.getNumBytesAsUTF8());
    state.createNewChildElement ("IComponent")->addTextElement (bytes.toBase64Encoding());
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (state, blob);
    return blob.toBase64Encoding();
}

/** The component bytes a fixture reports, as text. */
juce::String innerState (juce::AudioPluginInstance& instance)
{
    // Gives an empty string when the blob is not the wrapper XML or has no IComponent, so a
    // comparison in the test fails instead of a null pointer being followed.
    juce::MemoryBlock blob;
    instance.getStateInformation (blob);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock bytes;
    bytes.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText().trim());
    return bytes.toString();
}

std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    // A refused text is recorded and printed, but the null still goes back to the caller, so this
    // helper is meant for texts that must parse.
    auto xml = sets::parseUntrustedXml (text);
    EXPECT_NE (xml, nullptr) << text;
    return xml;
}

juce::String fx (const juce::String& file, const juce::String& name, const juce::String& state, bool on = true)
{
    // The arguments are pasted in without XML escaping, so names, paths and states handed in must
    // be free of quotes, angle brackets and ampersands.
    return "<FX on=\"" + juce::String (on ? 1 : 0) + "\" type=\"plugin\" file=\"" + file + "\" name=\"" + name + "\">" + state + "</FX>";
}

juce::String channel (int index, const juce::String& nodes)
{
    // The index counts from 1 while the engine's arrays count from 0: channel (3, ...) is read
    // back as graphs[2]. The output node takes uid 1, so the nodes passed in need other uids.
    return "<CHANNEL index=\"" + juce::String (index) + "\"><GRAPH><NODE uid=\"1\" type=\"output\"/>" + nodes + "</GRAPH></CHANNEL>";
}

juce::String set (const juce::String& master, const juce::String& channels = {})
{
    // Master inserts stand before the channels, and the tests expect the chain to restore and
    // report them in that order.
    return "<KORVELSET version=\"7\" name=\"Chain\"><MASTER>" + master + "</MASTER>" + channels + "</KORVELSET>";
}

bool chainDone (const KorvelProcessor& p)
{
    // Both halves are needed: the first says the list is used up, the second that no load is in
    // flight, since loadingIndex holds the entry being loaded and is negative otherwise.
    return p.restoreIndex >= (int) p.pendingPlugins.size() && p.loadingIndex < 0;
}

/** Starts the chain's first step at once, in place of the posted call. */
void startChain (KorvelProcessor& p)
{
    p.restoreNext();
}

juce::String saved (KorvelProcessor& p)
{
    return sets::capture (*p.engine, p.info)->toString();
}
} // namespace

// The pending list has three entries: the drive at 0, Delay at 1 and Synth at 2. One step makes
// the drive and goes straight on to start Delay's load, which is why loadingIndex is 1 while the
// synth's node already exists but has no plug-in.
TEST (RestoreChainTest, InsertsAndPluginsComeBackInOrderWithTheirStates)
{
    const auto effect = test::installFixture ("FixtureDelay").getFullPathName();
    const auto synth = test::installFixture ("FixtureSynth").getFullPathName();
    KorvelProcessor p;
    p.linkPump.stopTimer(); // its graph watch moves the counter too
    const int graphs = p.graphCounter, states = p.stateCounter;

    // The three drive values take different paths: 12.5 is used as it is, nan falls back to the
    // parameter's init and 400 is limited to 100. The effect is saved switched off, to show that
    // the flag survives a load that finishes later.
    auto xml = parse (set ("<FX on=\"1\" type=\"drive\" drive=\"12.5\" tone=\"nan\" mix=\"400\"/>"
                           + fx (effect, "Delay", fixtureState ("effect-bytes"), false),
                           channel (3, "<NODE uid=\"4\" type=\"vsti\" file=\"" + synth + "\" name=\"Synth\">"
                                       + fixtureState ("synth-bytes") + "</NODE>")));
    ASSERT_TRUE (p.applySet (*xml));
    p.setApplied();
    EXPECT_EQ (p.engine->rack.inserts.size(), 0u) << "nothing is restored before the caller returns";

    auto& rack = p.engine->rack;
    startChain (p);
    // The built-in insert is made and set at once, before the effect has loaded.
    ASSERT_EQ (rack.inserts.size(), 1u);
    const auto& drive = *rack.inserts[0]->fx;
    EXPECT_TRUE (rack.inserts[0]->on.load());
    EXPECT_FLOAT_EQ (drive.params[0].load(), 12.5f);
    EXPECT_FLOAT_EQ (drive.params[1].load(), inserts::param (inserts::drive, 1)->init) << "NaN takes the default";
    EXPECT_FLOAT_EQ (drive.params[2].load(), 100.0f) << "clamped";
    EXPECT_EQ (p.loadingIndex, 1);
    EXPECT_EQ (p.engine->graphs[2].find (4)->plugin, nullptr) << "the instrument waits for the effect";

    ASSERT_TRUE (test::pumpUntil ([&] { return chainDone (p); }, 30000));
    ASSERT_EQ (rack.inserts.size(), 2u);
    ASSERT_NE (rack.inserts[1]->plugin, nullptr);
    EXPECT_FALSE (rack.inserts[1]->on.load());
    EXPECT_TRUE (innerState (*rack.inserts[1]->plugin->instance).startsWith ("effect-bytes"));
    const auto* node = p.engine->graphs[2].find (4);
    ASSERT_NE (node->plugin, nullptr);
    EXPECT_TRUE (node->plugin->instance->acceptsMidi());
    EXPECT_TRUE (innerState (*node->plugin->instance).startsWith ("synth-bytes"));

    // The drive adds nothing to the graph counter, as a built-in insert needs no load. The state
    // counter moves once for the whole restore, not once per plug-in.
    EXPECT_EQ (p.graphCounter - graphs, 4) << "setApplied, two plug-ins, the end";
    EXPECT_EQ (p.stateCounter - states, 1);
    EXPECT_TRUE (p.failedPlugins.isEmpty());
}

TEST (RestoreChainTest, AnEmptyListMovesTheGraphCounterOnceAtItsEnd)
{
    KorvelProcessor p;
    p.linkPump.stopTimer();
    const int graphs = p.graphCounter;
    ASSERT_TRUE (p.applySet (*parse (set ({}))));
    p.setApplied();
    // With nothing pending, chainDone could hold before the posted step has run, so the wait is a
    // fixed time. The 2 below are setApplied and the end of the chain.
    test::pumpFor (50);
    EXPECT_EQ (p.graphCounter - graphs, 2);
}

// Both sets load the same file, so the outcome is told apart by the built-in kind and the saved
// name. If the first load's completion were still accepted, the number or order of the inserts
// would be off.
TEST (RestoreChainTest, ANewerSetCancelsTheLoadingOne)
{
    const auto effect = test::installFixture ("FixtureDelay").getFullPathName();
    KorvelProcessor p;
    ASSERT_TRUE (p.applySet (*parse (set (fx (effect, "First", {}) + "<FX type=\"limiter\"/>"))));
    startChain (p);
    ASSERT_EQ (p.loadingIndex, 0);

    // There is no startChain here: the second set runs from its own posted call while the first
    // load is in flight.
    ASSERT_TRUE (p.applySet (*parse (set ("<FX type=\"width\"/>" + fx (effect, "Second", {})))));
    ASSERT_TRUE (test::pumpUntil ([&] { return chainDone (p) && p.engine->rack.inserts.size() == 2; }, 30000));
    test::pumpFor (300); // the first load's completion, if it were still to come

    auto& inserts = p.engine->rack.inserts;
    ASSERT_EQ (inserts.size(), 2u);
    EXPECT_EQ (inserts[0]->fx->kind, inserts::width);
    ASSERT_NE (inserts[1]->plugin, nullptr);
    EXPECT_EQ (p.pendingPlugins[1].name, "Second");
}

TEST (RestoreChainTest, DestroyingTheProcessorMidChainLeavesTheLoadHarmless)
{
    const auto effect = test::installFixture ("FixtureDelay").getFullPathName();
    {
        KorvelProcessor p;
        ASSERT_TRUE (p.applySet (*parse (set (fx (effect, "Late", {})))));
        startChain (p);
        // Proves that a load is under way when the scope ends; without this the test could pass
        // with nothing left to complete. After the scope, getting through the pumping without a
        // crash is the result.
        ASSERT_EQ (p.loadingIndex, 0);
    }
    test::pumpFor (500); // the completion runs against a processor that is gone
}

// The entries fail for different reasons: a path that does not exist, a tessel reference that
// gives no plug-in, and a file that holds none. The report gives name and place in chain order,
// and the master entries keep their positions in the rack as placeholders.
TEST (RestoreChainTest, PluginsThatDidNotLoadAreNamedAndKeptForTheNextSave)
{
    const auto notAPlugin = juce::File ("~/plain.txt");
    ASSERT_TRUE (notAPlugin.replaceWithText ("no plug-in"));
    const juce::String missing = "/nowhere/Gone.vst3";

    KorvelProcessor p;
    ASSERT_TRUE (p.applySet (*parse (set (fx (missing, "Gone", "3.AHv.", false)
                                          + "<FX on=\"1\" type=\"plugin\" tessel=\"tessel.reverb\" name=\"Own\">7.ABCDEFGHI</FX>"
                                          + fx (notAPlugin.getFullPathName(), "Text", {}),
                                          channel (3, "<NODE uid=\"4\" type=\"vsti\" file=\"" + missing + "\" name=\"Lost\">2.AAA</NODE>")))));
    p.setApplied();
    ASSERT_TRUE (test::pumpUntil ([&] { return chainDone (p); }));

    EXPECT_EQ (p.failedPlugins, juce::StringArray ({ "Gone (master)", "Own (master)", "Text (master)", "Lost (channel 3)" }));
    auto& inserts = p.engine->rack.inserts;
    ASSERT_EQ (inserts.size(), 3u);
    for (auto& insert : inserts)
    {
        EXPECT_EQ (insert->type, 1);
        EXPECT_EQ (insert->plugin, nullptr);
    }

    // The audio thread passes the placeholders by.
    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);

    // What was saved comes back as it was, and again after another round.
    const auto first = saved (p);
    // A plug-in that did not load cannot report its state, so the save has to write back the very
    // text it was read from.
    EXPECT_TRUE (first.contains (">3.AHv.</FX>"));
    EXPECT_TRUE (first.contains ("tessel=\"tessel.reverb\""));
    EXPECT_TRUE (first.contains (">2.AAA</NODE>"));
    KorvelProcessor q;
    ASSERT_TRUE (q.applySet (*parse (first)));
    ASSERT_TRUE (test::pumpUntil ([&] { return chainDone (q); }));
    EXPECT_EQ (saved (q), first);
}

// Eight width inserts fill the rack. The ninth entry is named because its file is missing, whereas
// the drive behind it is left out silently, so a single name in failedPlugins shows both rules.
TEST (RestoreChainTest, ANinthMasterInsertIsDroppedWithoutAReport)
{
    juce::String master;
    for (int i = 0; i < 8; ++i)
        master << "<FX type=\"width\"/>";
    master << fx ("/nowhere/Ninth.vst3", "Ninth", {}) << "<FX type=\"drive\"/>";

    KorvelProcessor p;
    ASSERT_TRUE (p.applySet (*parse (set (master))));
    ASSERT_TRUE (test::pumpUntil ([&] { return chainDone (p); }));
    EXPECT_EQ (p.engine->rack.inserts.size(), 8u);
    EXPECT_EQ (p.failedPlugins, juce::StringArray ({ "Ninth (master)" })) << "a missing plug-in is still named";
}

// If a refused load started the next one from inside its own completion, 20000 entries would nest
// that many calls. Surviving the run is the proof. The uids start at 2 because the output node has
// 1.
TEST (RestoreChainTest, ThousandsOfRefusedLoadsKeepTheStackFlat)
{
    const auto notAPlugin = juce::File ("~/plain.vst3");
    ASSERT_TRUE (notAPlugin.replaceWithText ("no plug-in"));
    juce::String nodes;
    for (int i = 0; i < 20000; ++i)
        nodes << "<NODE uid=\"" << (i + 2) << "\" type=\"vstfx\" file=\"" << notAPlugin.getFullPathName() << "\" name=\"N\"/>";

    KorvelProcessor p;
    ASSERT_TRUE (p.applySet (*parse (set ({}, channel (1, nodes)))));
    ASSERT_TRUE (test::pumpUntil ([&] { return chainDone (p); }, 60000));
    // Compared with the pending list instead of 20000, so the check holds for however many nodes
    // were taken in.
    EXPECT_EQ (p.failedPlugins.size(), (int) p.pendingPlugins.size());
}

TEST (RestoreChainTest, StatesThatDoNotDecodeLeaveTheDefaultState)
{
    const auto effect = test::installFixture ("FixtureDelay").getFullPathName();
    // JUCE writes base64 as a byte count, a dot and the data. These counts are negative, far
    // beyond the data, more than two characters can hold, followed by a comma that is outside the
    // alphabet, and zero.
    const char* broken[] = { "-1.AAAA", "1500000000.A", "10.AB", "3.AHv,", "0." };
    juce::String master;
    // The broken text doubles as the plug-in's name, so a failure message says which one it was.
    for (auto* text : broken)
        master << fx (effect, text, text);

    KorvelProcessor p;
    ASSERT_TRUE (p.applySet (*parse (set (master))));
    ASSERT_TRUE (test::pumpUntil ([&] { return chainDone (p); }, 60000));
    // A state that cannot be decoded does not count as a failed load: the plug-ins are there and
    // keep what they started with.
    ASSERT_EQ (p.engine->rack.inserts.size(), std::size (broken));
    for (auto& insert : p.engine->rack.inserts)
    {
        ASSERT_NE (insert->plugin, nullptr);
        EXPECT_EQ (innerState (*insert->plugin->instance).substring (0, 15), "fixture-default") << insert->plugin->name;
    }
}
