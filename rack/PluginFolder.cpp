/*
 * Remembers in an XML file the folder from which a plug-in was last chosen, and widens a chosen
 * file to its bundle before passing it on.
 */
#include "rack/PluginFolder.h"

#include "engine/SettingsFolder.h"
#include "rack/Hosted.h"
#include "sets/SafeXml.h"

namespace korvel::rack
{
namespace
{
const char* const kRootTag = "KORVEL_PLUGIN_FOLDER";

juce::File folderFile() { return productFolder().getChildFile ("Plugin Folder.xml"); }

juce::File defaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
}

void storeFolder (const juce::File& folder)
{
    juce::XmlElement root (kRootTag);
    root.setAttribute ("path", folder.getFullPathName());
    productFolder().createDirectory();
    writeFileAtomically (folderFile(), root.toString()); // a failed write just keeps the old folder
}
} // namespace

juce::File pluginFolder()
{
    if (const auto xml = sets::readUntrustedXmlFile (folderFile()))
    {
        if (xml->getTagName().equalsIgnoreCase (kRootTag))
        {
            const auto path = xml->getStringAttribute ("path");
            // Checked before making a File: JUCE asserts on a relative path and would
            // resolve it against the working folder.
            if (path.startsWithChar ('~') || path.startsWithChar ('/'))
            {
                const juce::File folder (path);
                // A stored folder that no longer exists falls through to the default, while the
                // file keeps its path.
                if (folder.isDirectory())
                    return folder;
            }
        }
    }
    return defaultFolder();
}

void takeChosenFile (const juce::File& chosen, const std::function<void (const Source&)>& onSource)
{
    if (chosen == juce::File())
        return;

    const auto file = normalisePluginFile (chosen);
    const auto folder = file.getParentDirectory();
    // With /p/A.vst3/Contents/x/A.so chosen, file is /p/A.vst3 and folder is /p, so the chooser
    // next opens beside the bundle, not inside it. Comparing with pluginFolder() skips the write
    // when nothing changed, and also when the default folder is in use and nothing was ever
    // stored.
    if (folder.isDirectory() && folder.getFullPathName() != pluginFolder().getFullPathName())
        storeFolder (folder);

    if (onSource)
        onSource ({ file, {} });
}
} // namespace korvel::rack
