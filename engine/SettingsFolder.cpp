/*
 * Finds the per-user settings folder once, hands out paths below it, and replaces files by writing
 * a temporary copy and moving it over the target.
 */
#include "SettingsFolder.h"

juce::File SettingsFolder::get()
{
    static const juce::File folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Mirel");
        f.createDirectory(); // a failure leaves the callers on their defaults
        return f;
    }();
    return folder;
}

namespace korvel
{
juce::File productFolder()
{
    return SettingsFolder::get().getChildFile ("Korvel");
}

bool writeFileAtomically (const juce::File& target, const juce::String& text)
{
    target.getParentDirectory().createDirectory();
    // Its destructor deletes the temporary file, so the early returns below leave none behind.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    {
        // The inner scope closes the stream before the move, since Windows can refuse to replace
        // an open file.
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk())
            return false;
        if (! out.writeText (text, false, false, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}
} // namespace korvel
