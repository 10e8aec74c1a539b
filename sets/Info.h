#pragma once

#include <juce_core/juce_core.h>

namespace korvel::sets
{
/** The set header the processor keeps. */
struct Info
{
    juce::String name { "Default" };
    int bank[8] {};
    int variation[8] {};
    bool open = false; // the mixer's master effects section is shown
};

/** One step of the plug-in restore chain. */
struct PluginToLoad
{
    int channel = -1; // -1 for a master insert
    int uid = 0;
    int kind = -1;    // built-in insert kind, -1 for a hosted plug-in
    bool on = true;
    juce::File file;
    juce::String tessel;
    juce::String name;
    juce::String state;
};

/** The built-in inserts of the factory state, in order: Drive, Stereo Width, Limiter. */
inline constexpr int kSeededInserts[] = { 2, 3, 4 };
} // namespace korvel::sets
