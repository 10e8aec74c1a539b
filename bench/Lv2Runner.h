#pragma once

#include <memory>
#include <string>

namespace korvel::bench
{
/** One LV2 plug-in instance run through lilv (the copy inside the JUCE library), for
    benchmarking a counterpart on the same buffers as our own effect. */
class Lv2Runner
{
public:
    /** Finds the plug-in by URI in the installed bundles and instantiates it. It is offered
        urid:map and unmap, options (block lengths and sample rate) and a worker schedule
        that drops the work. */
    Lv2Runner (const std::string& uri, double sampleRate, int maxBlock);
    ~Lv2Runner();

    /** The URI of the installed plug-in with this name (doap:name); empty when there is none. */
    static std::string uriOfName (const std::string& name);

    /** False when the plug-in is not installed or did not instantiate; see error(). */
    bool ok() const;
    const std::string& error() const;

    /** Sets the input control port with this symbol; false when there is none. */
    bool setControl (const std::string& symbol, float value);

    /** Runs one block: the audio inputs are read from inputs (missing ones read silence),
        the audio outputs written to outputs (missing ones go to scratch). Atom inputs get
        an empty sequence. numSamples must not exceed maxBlock. */
    void run (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
              int numSamples);

    int numAudioInputs() const;
    int numAudioOutputs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace korvel::bench
