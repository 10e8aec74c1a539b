/*
 * Checks how the folder used for choosing plug-ins is remembered. A chosen file goes through
 * choose() into takeChosenFile, which hands back a source and may write Plugin Folder.xml;
 * pluginFolder() then reads that file and falls back to ~/.vst3 when it names no usable folder.
 * The tests work on real files under the user's home and the product folder. Some assert that the
 * XML file is absent without deleting it first, so they need to start without one.
 */
#include "engine/SettingsFolder.h"
#include "rack/PluginFolder.h"

#include <gtest/gtest.h>

#include <optional>

using namespace korvel;

namespace
{
const juce::File fixtures (KORVEL_FIXTURE_DIR);

juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
juce::File folderFile() { return productFolder().getChildFile ("Plugin Folder.xml"); }

// A failed assertion in here leaves only this helper, not the calling test. The folder is created
// first because the write needs an existing parent.
void writeFolderFile (const juce::String& text)
{
    productFolder().createDirectory();
    ASSERT_TRUE (folderFile().replaceWithText (text));
}

// Byte-exact content, CRLF line ends and blank line included. The path goes in as it is, so a
// caller with special characters must pass it already escaped.
juce::String stored (const juce::String& path)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<KORVEL_PLUGIN_FOLDER path=\"" + path + "\"/>\r\n";
}

// Returns what was delivered, or nullopt if nothing was. The lambda writes to locals, so
// takeChosenFile has to call it before returning.
std::optional<rack::Source> choose (const juce::File& chosen)
{
    std::optional<rack::Source> got;
    int calls = 0;
    rack::takeChosenFile (chosen, [&] (const rack::Source& s)
    {
        ++calls;
        got = s;
    });
    EXPECT_LE (calls, 1);
    return got;
}
} // namespace

TEST (PluginFolder, StoredFolderIsUsedOnlyWhenValid)
{
    const auto plugs = home().getChildFile ("plugs");
    ASSERT_TRUE (plugs.createDirectory());
    // Made and then deleted, so the path is absolute and well formed and fails solely because
    // nothing is there.
    const auto gone = home().getChildFile ("gone");
    ASSERT_TRUE (gone.createDirectory());
    ASSERT_TRUE (gone.deleteRecursively());
    const auto regular = home().getChildFile ("file.txt");
    ASSERT_TRUE (regular.replaceWithText ("x"));
    const auto vst3 = home().getChildFile (".vst3");
    vst3.deleteRecursively(); // other tests of this process may have installed plug-ins there

    const struct
    {
        const char* what;
        std::optional<juce::String> text; // none: no file at all
        juce::File expected;
    } cases[] = {
        { "no file", std::nullopt, vst3 },
        { "an existing absolute folder", "<KORVEL_PLUGIN_FOLDER path=\"" + plugs.getFullPathName() + "\"/>", plugs },
        { "a lower-case root", "<korvel_plugin_folder path=\"" + plugs.getFullPathName() + "\"/>", plugs },
        { "a path from home", "<KORVEL_PLUGIN_FOLDER path=\"~/plugs\"/>", plugs },
        { "a relative path", "<KORVEL_PLUGIN_FOLDER path=\"plugins/vst3\"/>", vst3 },
        { "an empty path", "<KORVEL_PLUGIN_FOLDER path=\"\"/>", vst3 },
        { "no path", "<KORVEL_PLUGIN_FOLDER/>", vst3 },
        { "a removed folder", "<KORVEL_PLUGIN_FOLDER path=\"" + gone.getFullPathName() + "\"/>", vst3 },
        { "a regular file", "<KORVEL_PLUGIN_FOLDER path=\"" + regular.getFullPathName() + "\"/>", vst3 },
        { "not XML", "path=/tmp", vst3 },
        { "another root", "<KORVEL_MIDI_MAP path=\"" + plugs.getFullPathName() + "\"/>", vst3 },
        { "a DOCTYPE", "<!DOCTYPE x [<!ENTITY e \"" + plugs.getFullPathName() + "\">]><KORVEL_PLUGIN_FOLDER path=\"&e;\"/>", vst3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Deleting first keeps a case from seeing the text of the case before it, which matters
        // most for the one with no file.
        folderFile().deleteFile();
        if (c.text)
            writeFolderFile (*c.text);
        EXPECT_EQ (rack::pluginFolder().getFullPathName(), c.expected.getFullPathName());
    }
    EXPECT_FALSE (vst3.exists());
}

TEST (PluginFolder, FolderInPlaceOfTheFileGivesTheDefault)
{
    ASSERT_TRUE (folderFile().createDirectory());
    EXPECT_EQ (rack::pluginFolder(), home().getChildFile (".vst3"));
}

TEST (PluginFolder, ModuleInsideABundleDeliversTheBundleAndStoresNothing)
{
    const auto bundle = home().getChildFile (".vst3/FixtureSynth.vst3");
    ASSERT_TRUE (bundle.getParentDirectory().createDirectory());
    ASSERT_TRUE (fixtures.getChildFile ("FixtureSynth.vst3").copyDirectoryTo (bundle));

    // The chosen module lies three levels inside the bundle, yet the bundle's root is delivered.
    // Its parent is ~/.vst3, already the default, so there is nothing to store.
    const auto got = choose (bundle.getChildFile ("Contents/x86_64-linux/FixtureSynth.so"));
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->file, bundle);
    EXPECT_TRUE (got->tessel.isEmpty());
    EXPECT_FALSE (folderFile().exists());
}

TEST (PluginFolder, NewFolderIsStoredExactlyAndUsedNext)
{
    const auto plain = home().getChildFile ("T/plugins/Delay.vst3");
    ASSERT_TRUE (plain.create());

    const auto got = choose (plain);
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->file, plain);
    EXPECT_EQ (folderFile().loadFileAsString(), stored (plain.getParentDirectory().getFullPathName()));
    EXPECT_EQ (rack::pluginFolder(), plain.getParentDirectory());

    // The same folder again writes nothing.
    ASSERT_TRUE (folderFile().setLastModificationTime (juce::Time (2001, 0, 1, 0, 0)));
    // The back-dated file is the probe: a rewrite would move its year from 2001 to the present.
    ASSERT_TRUE (choose (plain).has_value());
    EXPECT_EQ (folderFile().getLastModificationTime().getYear(), 2001);
}

TEST (PluginFolder, NamesWithEntitiesRoundTrip)
{
    // The bytes C3 AB are U+00EB, decimal 235, which is stored as a numeric reference, while the
    // ampersand becomes a named entity. Reading must undo both to find the folder.
    const auto folder = home().getChildFile (juce::String (juce::CharPointer_UTF8 ("A&B \xc3\xab")));
    const auto file = folder.getChildFile ("Fx.vst3");
    ASSERT_TRUE (file.create());

    ASSERT_TRUE (choose (file).has_value());
    EXPECT_EQ (folderFile().loadFileAsString(), stored (home().getFullPathName() + "/A&amp;B &#235;"));
    EXPECT_EQ (rack::pluginFolder(), folder);
}

TEST (PluginFolder, CancelDeliversNothing)
{
    EXPECT_FALSE (choose (juce::File()).has_value());
    EXPECT_FALSE (folderFile().exists());
}

TEST (PluginFolder, MissingSettingsFolderIsMadeAgain)
{
    ASSERT_TRUE (productFolder().deleteRecursively());
    const auto file = home().getChildFile ("again/Fx.vst3");
    ASSERT_TRUE (file.create());

    // Storing has to recreate the product folder; otherwise the lookup below would give ~/.vst3.
    ASSERT_TRUE (choose (file).has_value());
    EXPECT_EQ (rack::pluginFolder(), file.getParentDirectory());
}

TEST (PluginFolder, FailedWriteStillDelivers)
{
    // Not empty, so it cannot be removed to make way for the file.
    ASSERT_TRUE (folderFile().getChildFile ("keep").create());
    const auto file = home().getChildFile ("blocked/Fx.vst3");
    ASSERT_TRUE (file.create());

    const auto got = choose (file);
    // Delivery does not depend on storing: the source still arrives, while the next lookup gives
    // the default folder.
    ASSERT_TRUE (got.has_value());
    EXPECT_EQ (got->file, file);
    EXPECT_TRUE (folderFile().isDirectory());
    EXPECT_EQ (rack::pluginFolder(), home().getChildFile (".vst3"));
}
