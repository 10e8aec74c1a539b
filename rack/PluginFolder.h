#pragma once

#include "rack/Source.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace korvel::rack
{
/** The folder the VST3 file chooser opens in: the one stored in "Plugin Folder.xml" when it
    is valid, else ~/.vst3 (existing or not). Reads the file on every call. */
juce::File pluginFolder();

/** Handles a file the VST3 chooser returned: an empty file (cancelled) does nothing;
    otherwise a module inside a bundle becomes the bundle, its folder is remembered when it
    changed, and onSource gets the file, as its last step. */
void takeChosenFile (const juce::File& chosen, const std::function<void (const Source&)>& onSource);
} // namespace korvel::rack
