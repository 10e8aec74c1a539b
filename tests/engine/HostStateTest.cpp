/*
 * Sends processor state out to the host's binary XML and back in, and checks what a restored
 * processor takes over, what it refuses and what it falls back to. The helpers build blocks from
 * XML text or from a live processor, and restore hands them to setStateInformation. A restore sets
 * name, scale and set file at once, while plug-ins of the master chain load later on the message
 * loop, so tests that look at the rack pump messages until chainDone. The last two tests cover
 * saveSetAs, both the text it writes and its failures, using real files under the home folder.
 */
#include "support/Fixtures.h"
#include "support/Messages.h"

#include "engine/KorvelProcessor.h"
#include "engine/SettingsFolder.h"
#include "sets/SafeXml.h"

#include <gtest/gtest.h>

using namespace korvel;

namespace
{
bool chainDone (const KorvelProcessor& p)
{
    // With no pending plug-ins a restoreIndex of 0 already meets the first half. The cast keeps
    // the comparison signed, so a negative index would not turn into a huge unsigned one.
    return p.restoreIndex >= (int) p.pendingPlugins.size() && p.loadingIndex < 0;
}

juce::MemoryBlock stateOf (KorvelProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::MemoryBlock blob (const juce::String& xml)
{
    // The text has to be well formed, because it passes through the parser before JUCE writes it
    // out again. Text that the parser is meant to refuse goes through rawBlob.
    auto e = sets::parseUntrustedXml (xml);
    EXPECT_NE (e, nullptr) << xml;
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*e, block);
    return block;
}

juce::MemoryBlock hostState (const juce::String& attributes)
{
    // The attributes go into the root tag as they stand, so callers pass complete name="value"
    // pairs, or nothing at all. The set name "Host" is the sign by which a test sees that the
    // block was accepted.
    return blob ("<KORVEL version=\"3\" " + attributes + "><KORVELSET version=\"7\" name=\"Host\"/></KORVEL>");
}

/** Text in the binary XML form, unparsed. */
juce::MemoryBlock rawBlob (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The zero byte written below is counted too: 4 bytes of text store 5, while a block saved by
    // the processor stores its size minus 9, which would be 4.
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

void restore (KorvelProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

juce::String header (const juce::MemoryBlock& block)
{
    // Skips the 8 bytes of magic and length and leaves off the closing zero, 9 bytes in all, so
    // the block must be at least that long.
    return juce::String::fromUTF8 ((const char*) block.getData() + 8, (int) block.getSize() - 9);
}
} // namespace

TEST (HostStateTest, ASavedStateComesBackWholeOnAnotherProcessor)
{
    const auto effect = test::installFixture ("FixtureDelay").getFullPathName();
    const auto setFile = juce::File ("~/Sets/Live.qset");

    KorvelProcessor first;
    auto set = sets::parseUntrustedXml ("<KORVELSET version=\"7\" name=\"Live\"><MASTER tempo=\"101.00\">"
                                        "<FX on=\"1\" type=\"drive\" drive=\"9\"/><FX on=\"0\" type=\"plugin\" file=\""
                                        + effect + "\" name=\"Delay\"/><FX type=\"limiter\"/></MASTER></KORVELSET>");
    ASSERT_TRUE (first.applySet (*set));
    first.setApplied();
    // The insert in the middle is a plug-in that arrives through the message loop. Reading the
    // state only after it has settled gives the later byte comparisons a fixed reference.
    ASSERT_TRUE (test::pumpUntil ([&] { return chainDone (first); }, 30000));
    ASSERT_TRUE (first.saveSetAs (setFile).wasOk());
    first.uiScale = 0.8f;
    // Channels and selections count from 0 here and from 1 in the XML. Channel 2 is saved as index
    // 3, and 13 is 1 * 8 + 5, which gives bank 2 and variation 6.
    first.engine->sequencer.chans[2].selected.exchange (13);
    const auto saved = stateOf (first);

    // JUCE's binary XML: magic, length, the declaration and one line, a zero byte.
    ASSERT_GT (saved.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (saved.getData()), 0x21324356u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt ((const char*) saved.getData() + 4), (juce::uint32) saved.getSize() - 9);
    EXPECT_EQ (((const char*) saved.getData())[saved.getSize() - 1], 0);
    // The float 0.8f widened to double is slightly above 0.8, hence the long digits in the
    // expected text.
    EXPECT_TRUE (header (saved).startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KORVEL version=\"3\" setFile=\""
                                            + setFile.getFullPathName() + "\" uiScale=\"0.800000011920929\">"));
    EXPECT_FALSE (header (saved).containsChar ('\n'));
    EXPECT_TRUE (header (saved).contains ("<CHANNEL index=\"3\" bank=\"2\" variation=\"6\""));

    KorvelProcessor second;
    restore (second, saved);
    EXPECT_EQ (second.info.name, "Live") << "from the set, not the file";
    EXPECT_EQ (second.setFile, setFile.getFullPathName());
    EXPECT_FLOAT_EQ (second.uiScale, 0.8f);
    EXPECT_TRUE (stateOf (second) == saved) << "a save before the chain ran holds what is still to come";

    ASSERT_TRUE (test::pumpUntil ([&] { return chainDone (second); }, 30000));
    ASSERT_EQ (second.engine->rack.inserts.size(), 3u);
    // Compared again because the plug-in's part now comes from the loaded instance and must still
    // give the same bytes.
    EXPECT_TRUE (stateOf (second) == saved);
}

TEST (HostStateTest, WhatIsNoKorvelStateGivesTheStartUpState)
{
    juce::MemoryBlock foreign ("RIFF....WAVEfmt ", 16);
    // Only the magic and the length remain, with no text behind them. MemoryBlock copies the
    // bytes, so the temporary block may go at the end of this line.
    juce::MemoryBlock shortBlock (blob ("<KORVEL><KORVELSET/></KORVEL>").getData(), 8);
    auto wrongMagic = hostState ({});
    // The magic is stored low byte first, so this turns 0x56 into 0x57 and leaves the rest of the
    // block valid.
    wrongMagic[0] = 0x57;
    auto zeroLength = hostState ({});
    std::memset ((char*) zeroLength.getData() + 4, 0, 4);
    auto negativeLength = hostState ({});
    // Four bytes of 0xFF read as a signed length of -1.
    std::memset ((char*) negativeLength.getData() + 4, 0xFF, 4);

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "empty", {} },
        { "foreign", foreign },
        { "short", shortBlock },
        { "wrong magic", wrongMagic },
        { "length 0", zeroLength },
        { "negative length", negativeLength },
        { "no set", blob ("<KORVEL version=\"3\"><OTHER/></KORVEL>") },
        { "another root", blob ("<KORVELSTATE><KORVELSET name=\"X\"/></KORVELSTATE>") },
        { "entities", rawBlob ("<?xml version=\"1.0\"?><!DOCTYPE k [<!ENTITY a \"aaaa\">]>"
                               "<KORVEL><KORVELSET name=\"&a;\"/></KORVEL>") },
    };

    // The pass without a default set has to come first, since Default.qset stays on disk once it
    // is written.
    for (bool withDefault : { false, true })
    {
        if (withDefault)
        {
            ASSERT_TRUE (productFolder().getChildFile ("Sets").createDirectory());
            ASSERT_TRUE (productFolder().getChildFile ("Sets/Default.qset").replaceWithText ("<KORVELSET version=\"7\" name=\"Warm Up\"/>"));
        }
        for (const auto& [what, block] : cases)
        {
            KorvelProcessor p;
            // Moves the processor away from its start-up state first. Without this the
            // constructor's own result would satisfy the checks below, even if the refused block
            // had been ignored.
            restore (p, hostState ("setFile=\"\""));
            ASSERT_EQ (p.info.name, "Host");
            restore (p, block);
            EXPECT_EQ (p.info.name, withDefault ? "Warm Up" : "Default") << what;
            EXPECT_EQ (p.setFile.isNotEmpty(), withDefault) << what;
        }
    }
}

TEST (HostStateTest, UiScaleAndSetFileAreReadWithCare)
{
    KorvelProcessor p;
    p.uiScale = 0.7f;
    restore (p, hostState ({}));
    EXPECT_FLOAT_EQ (p.uiScale, 0.7f) << "absent keeps the scale";

    // The scale is held between 0.3 and 1: "2" comes down to 1 and "0.1" goes up to 0.3.
    // Not-a-number and text without digits end at the lower limit.
    const std::pair<const char*, float> scales[] = { { "2", 1.0f }, { "0.1", 0.3f }, { "nan", 0.3f }, { "0.45", 0.45f }, { "x", 0.3f } };
    for (const auto& [text, expected] : scales)
    {
        restore (p, hostState (juce::String ("uiScale=\"") + text + "\""));
        EXPECT_FLOAT_EQ (p.uiScale, expected) << text;
    }

    const auto home = juce::File ("~");
    ASSERT_TRUE (home.getChildFile ("a.qset").replaceWithText ("<KORVELSET/>"));
    // A folder with the right extension exists on disk but is no set file, so existence alone must
    // not be enough.
    ASSERT_TRUE (home.getChildFile ("x.qset").createDirectory());
    ASSERT_TRUE (home.getChildFile ("a.txt").replaceWithText ("<KORVELSET/>"));
    const std::pair<juce::String, juce::String> files[] = {
        { "sets/a.qset", {} },
        { home.getChildFile ("missing.qset").getFullPathName(), {} },
        { "/etc/passwd", {} },
        { home.getChildFile ("x.qset").getFullPathName(), {} },
        { home.getChildFile ("a.txt").getFullPathName(), {} },
        { "~/a.qset", home.getChildFile ("a.qset").getFullPathName() },
    };
    // Only an absolute or home-relative path to an existing .qset file is kept, and it is stored
    // in its expanded form.
    for (const auto& [given, expected] : files)
    {
        restore (p, hostState ("setFile=\"" + given + "\""));
        EXPECT_EQ (p.setFile, expected) << given;
    }
}

TEST (HostStateTest, SaveAsNamesTheSetAndWritesJucesTextFormat)
{
    KorvelProcessor p;
    const int states = p.stateCounter, graphs = p.graphCounter;
    const auto file = juce::File ("~/New Folder/My Set.qset");
    ASSERT_TRUE (p.saveSetAs (file).wasOk());
    EXPECT_EQ (p.info.name, "My Set");
    EXPECT_EQ (p.getProgramName (0), "My Set");
    EXPECT_EQ (p.setFile, file.getFullPathName());
    // Saving renames the set but counts neither as a new state nor as a graph change.
    EXPECT_EQ (p.stateCounter, states);
    EXPECT_EQ (p.graphCounter, graphs);

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KORVELSET version=\"7\" name=\"My Set\">\r\n  <MASTER "));
    EXPECT_TRUE (text.endsWith ("</KORVELSET>\r\n"));
    // Ten spaces are the indent of 2 plus the 8 characters of "<MASTER ", the column where JUCE
    // continues a long attribute list.
    EXPECT_TRUE (text.contains ("\r\n          ")) << "long attribute lists wrap";
    auto back = sets::readUntrustedXmlFile (file);
    ASSERT_NE (back, nullptr);
    // With false the order of the attributes has to match as well.
    EXPECT_TRUE (back->isEquivalentTo (sets::parseUntrustedXml (text).get(), false));
}

TEST (HostStateTest, SaveAsFailuresLeaveTheTargetAndSetFile)
{
    KorvelProcessor p;
    const auto home = juce::File ("~");
    ASSERT_TRUE (home.getChildFile ("plain").replaceWithText ("x"));
    ASSERT_TRUE (p.saveSetAs (home.getChildFile ("Kept.qset")).wasOk());
    const auto kept = p.setFile;

    const auto underFile = home.getChildFile ("plain/Inside.qset");
    // Asks for the system's own error text by trying the same impossible step, a folder below a
    // plain file. The save must pass that text on unchanged.
    const auto folderError = underFile.getParentDirectory().createDirectory();
    ASSERT_TRUE (folderError.failed());
    EXPECT_EQ (p.saveSetAs (underFile).getErrorMessage(), folderError.getErrorMessage());
    EXPECT_EQ (p.info.name, "Inside") << "the name changes first";
    EXPECT_EQ (p.setFile, kept);

    const auto folder = home.getChildFile ("Taken.qset");
    ASSERT_TRUE (folder.createDirectory());
    // The folder is given content so that a save which replaced or emptied it would show.
    ASSERT_TRUE (folder.getChildFile ("inside.txt").replaceWithText ("keep"));
    const auto result = p.saveSetAs (folder);
    EXPECT_EQ (result.getErrorMessage(), "Could not write " + folder.getFullPathName());
    EXPECT_EQ (p.info.name, "Taken");
    EXPECT_EQ (p.setFile, kept);
    EXPECT_EQ (folder.getChildFile ("inside.txt").loadFileAsString(), "keep");
    // A failed save must also remove any temporary file it placed next to its target.
    for (const auto& f : home.findChildFiles (juce::File::findFiles, false, "*temp*"))
        ADD_FAILURE() << "left behind: " << f.getFullPathName();
}
