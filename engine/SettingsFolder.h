#pragma once

#include <juce_core/juce_core.h>

/** The per-user settings folder: the maker's folder inside the user's configuration folder. */
class SettingsFolder
{
public:
    /** The maker's folder, computed and created once; callers add "Korvel". */
    static juce::File get();
};

namespace korvel
{
/** The product folder "Korvel" inside the settings folder (not created here). */
juce::File productFolder();

/** Writes text (8-bit, no byte-order mark) through a hidden temporary file beside target,
    then moves it into place. The parent folder is made when missing. False when anything
    failed, in which case the old file is untouched. */
bool writeFileAtomically (const juce::File& target, const juce::String& text);
} // namespace korvel
