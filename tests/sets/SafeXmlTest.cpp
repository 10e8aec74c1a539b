/*
 * Hostile and merely odd XML is given to the set parser, the file reader and the two ways a
 * processor takes in outside data: the default set at start-up and the state from the host.
 * Refusal shows as a null result or, in a processor, as unchanged factory state. The parser tests
 * are pure, while the others create files, and a processor reads its default set while it is
 * constructed, so that file must be in place first.
 */
#include "engine/KorvelProcessor.h"
#include "engine/SettingsFolder.h"
#include "sets/SafeXml.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace korvel;

namespace
{
// A depth of 2 gives "<a><a></a></a>", well formed at any depth, so depth alone decides the
// result.
juce::String nested (int depth)
{
    return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
}
} // namespace

TEST (SafeXml, RefusesWhatWouldHurtTheParser)
{
    // The pair at 16 and 17 pins the nesting limit from both sides.
    const struct { const char* name; juce::String text; bool parses; } rows[] = {
        { "plain set", "<KORVELSET version=\"7\"><MASTER/></KORVELSET>", true },
        { "header and comments", "<?xml version=\"1.0\"?>\n<!-- <a><a> --><K a=\"&lt;&#65;&#x42;\"><![CDATA[<x><x>]]>t&amp;</K>", true },
        { "recursive entity", "<!DOCTYPE K [<!ENTITY a \"&xa;\">]><KORVELSET name=\"&a;\"/>", false },
        { "external DTD", "<!DOCTYPE K SYSTEM \"/dev/zero\"><KORVELSET name=\"&a;\"/>", false },
        { "lower-case doctype", "<!doctype K [<!ENTITY a \"b\">]><K/>", false },
        { "depth 16", nested (16), true },
        { "depth 17", nested (17), false },
        { "20000 levels", nested (20000), false },
        { "levels hidden behind an empty-tag look-alike", juce::String::repeatedString ("<a x='/>'>", 40), false },
        { "levels hidden in a comment inside a tag", juce::String::repeatedString ("<a <!-- /> --> >", 40), false },
        { "elements from an entity name", "<K>&<a><a>;</K>", false },
        { "hex escape at the very end", "<K>&#x", false },
        { "malformed UTF-8 in a closing tag", juce::String::fromUTF8 ("<K><A/></A\xdd\xdd\xdd\xdd\xdd\xdd\xdd"), false },
        { "instruction before text in content", "<K><C><?xml version=\"1.0\"?>text</C></K>", false },
        { "instruction before an element in content", "<K><C><?pi x?><D/></C></K>", true },
    };
    for (auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        EXPECT_EQ (sets::parseUntrustedXml (r.text) != nullptr, r.parses);
        // The overload for raw bytes must agree with the one for strings. It gets the exact
        // length, without the closing zero byte.
        const auto utf8 = r.text.toStdString();
        EXPECT_EQ (sets::parseUntrustedXml (utf8.data(), utf8.size()) != nullptr, r.parses);
    }
}

TEST (SafeXml, ReadsOnlyRegularFilesOfBoundedSize)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("safexml");
    // Removes what an aborted run may have left; mkfifo fails if its path exists.
    folder.deleteRecursively();
    ASSERT_TRUE (folder.createDirectory());

    auto good = folder.getChildFile ("good.qset");
    const char bom[] = "\xef\xbb\xbf<KORVELSET version=\"7\"/>";
    // The - 1 drops the literal's closing zero byte, leaving the byte order mark and the element.
    ASSERT_TRUE (good.replaceWithData (bom, sizeof (bom) - 1));
    auto read = sets::readUntrustedXmlFile (good);
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->getTagName(), "KORVELSET");

    const auto fifo = folder.getChildFile ("fifo.qset");
    // Opening a FIFO to read normally blocks until a writer comes, so a reader that doesn't check
    // the file type would hang here.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Sparse: the size is past the limit while the disk holds almost nothing.
    const auto big = folder.getChildFile ("big.qset");
    {
        const int fd = open (big.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE (fd, 0);
        ASSERT_EQ (pwrite (fd, "<K/>", 4, 0), 4);
        // One MiB past the limit, behind a start that is good XML.
        ASSERT_EQ (ftruncate (fd, sets::kMaxXmlFileBytes + (1 << 20)), 0);
        close (fd);
    }

    for (const auto& refused : { fifo, big, folder, folder.getChildFile ("missing.qset"), juce::File ("/dev/zero") })
        EXPECT_EQ (sets::readUntrustedXmlFile (refused), nullptr) << refused.getFullPathName();
    folder.deleteRecursively();
}

TEST (SafeXml, StartUpAndHostStateGoThroughIt)
{
    const auto defaultSet = productFolder().getChildFile ("Sets").getChildFile ("Default.qset");
    ASSERT_TRUE (defaultSet.getParentDirectory().createDirectory());
    ASSERT_TRUE (defaultSet.replaceWithText ("<!DOCTYPE K [<!ENTITY a \"&xa;\">]><KORVELSET name=\"&a;\"/>"));
    {
        KorvelProcessor processor;
        EXPECT_EQ (processor.info.name, "Default"); // the factory state
        EXPECT_EQ (processor.setFile, "");

        // A host state nested 20000 deep is refused like any state that is no Korvel state.
        const auto deep = "<KORVEL>" + juce::String::repeatedString ("<KORVELSET>", 20000) + "</KORVEL>";
        juce::MemoryBlock blob;
        {
            juce::MemoryOutputStream out (blob, false);
            out.writeInt (0x21324356);
            // The length counts the zero byte written after the text, hence + 1.
            out.writeInt ((int) deep.getNumBytesAsUTF8() + 1);
            out << deep;
            out.writeByte (0);
        }
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (processor.info.name, "Default");
    }

    // A byte order mark and a lower-case tag are both accepted in a default set.
    const char mine[] = "\xef\xbb\xbf<korvelset version=\"7\" name=\"Mine\"/>";
    ASSERT_TRUE (defaultSet.replaceWithData (mine, sizeof (mine) - 1));
    KorvelProcessor processor;
    EXPECT_EQ (processor.info.name, "Mine");
    // Set only when the file was really loaded; after the refused one above it stayed empty.
    EXPECT_EQ (processor.setFile, defaultSet.getFullPathName());
}
