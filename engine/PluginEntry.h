#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Makes the plug-in's processor; the CLAP layer calls it once per instance. */
juce::AudioProcessor* createPluginFilter();
