#pragma once

#include "Source.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace korvel::rack
{
/** One loaded VST3 or LV2 plug-in, run in place on the engine's stereo buffers. */
class Hosted
{
public:
    Hosted (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File file, juce::String name);
    ~Hosted();

    /** Sizes the scratch buffer and prepares the plug-in (message thread). */
    void prepare (double sampleRate, int blockSize);
    /** Runs the plug-in on one segment in place (audio thread). */
    void play (float* left, float* right, int numSamples, juce::MidiBuffer& midiIn);

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::File file;
    juce::String tessel;
    juce::String name;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi; // always empty: what an effect receives

    JUCE_DECLARE_NON_COPYABLE (Hosted)
};

using LoadDone = std::function<void (std::unique_ptr<Hosted>, const juce::String& error)>;

/** Loads a plug-in; done is called exactly once, with a plug-in or with an error text. */
void loadPlugin (const Source& source, double sampleRate, int blockSize, bool instrument, LoadDone done);

/** Maps a file inside a VST3 bundle to the bundle folder; other files are unchanged. */
juce::File normalisePluginFile (const juce::File& file);
} // namespace korvel::rack
