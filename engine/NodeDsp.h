#pragma once

#include "Transport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace korvel::graph
{
/** The interface of every built-in graph effect. Each effect keeps its own sample rate. */
class NodeDsp
{
public:
    virtual ~NodeDsp() = default;
    virtual void prepare (double sampleRate, int maxBlock) = 0;
    virtual void reset() = 0;
    virtual void process (float* left, float* right, int numSamples,
                          const float* keyLeft, const float* keyRight,
                          const Transport& transport, const float* params) = 0;
    virtual void noteOn() {}

    std::atomic<float> display { 0.0f };          // read by the editor for its displays
    const juce::MidiBuffer* segmentMidi = nullptr; // the segment's MIDI, set by the render
};
} // namespace korvel::graph
