#pragma once

#include "Source.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace korvel::rack
{
/** One loaded VST3 or LV2 plug-in, run in place on the engine's stereo buffers.
    Made only by loadPlugin's completion, always with an instance. */
class Hosted
{
public:
    Hosted (std::unique_ptr<juce::AudioPluginInstance> instance, juce::File file, juce::String name);
    /** Closes every window showing the plug-in's editor, then releases and deletes it. */
    ~Hosted();

    /** Sizes the scratch buffer and prepares the plug-in, then lets a VST3 or LV2 plug-in run
        one silent block (message thread, or under the owner's lock). */
    void prepare (double sampleRate, int blockSize);

    /** Runs the plug-in in place on one segment (audio thread, under the owner's spin lock).
        An instrument starts from silence and plays midiIn; an effect processes left and right
        and always hears an empty MIDI buffer. Only the prepared length is processed. */
    void play (float* left, float* right, int numSamples, juce::MidiBuffer& midiIn, bool instrument = false);

    /** Note-offs in the silent block a VST3 or LV2 plug-in runs once when prepared: more
        than a busy segment carries. JUCE's MIDI buffers insert in linear time, so the block
        costs the square of this; 1024 keeps it near a millisecond. */
    static constexpr int kWarmUpEvents = 1024;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::File file;      // normalised: the bundle folder for a VST3 or LV2 bundle
    juce::String tessel;  // own-plug-in id; empty for everything this build loads
    juce::String name;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midi; // what an effect is played with; emptied before every effect block

private:
    /** Runs one silent block so that the plug-in's host layer has grown its lists. */
    void warmUp();

    JUCE_DECLARE_NON_COPYABLE (Hosted)
};

using LoadDone = std::function<void (std::unique_ptr<Hosted>, const juce::String& error)>;

/** Loads a plug-in. done runs exactly once: with a prepared Hosted and an empty text, or with
    null and a text for the user. Refusals run it before loadPlugin returns, the rest later on
    the message thread. instrument picks the first instrument (or effect) type in the file. */
void loadPlugin (const Source& source, double sampleRate, int blockSize, bool instrument, LoadDone done);

/** A VST3 bundle folder for a file inside one (the innermost), a "*.vst3" directory itself,
    and every other file unchanged. */
juce::File normalisePluginFile (const juce::File& file);
} // namespace korvel::rack
