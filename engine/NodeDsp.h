#pragma once

#include "Transport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace korvel::graph
{
/** The interface of every built-in graph effect. Each effect keeps its own sample rate.
    Includes nothing else of the engine, so dsp/ can build against it alone. */
class NodeDsp
{
public:
    virtual ~NodeDsp() = default;
    /** Allocates and clears everything for this rate and largest block. */
    virtual void prepare (double sampleRate, int maxBlock) = 0;
    /** Clears the running state without reallocating. */
    virtual void reset() = 0;
    /** Processes numSamples of left and right in place. The key pointers are the sidechain
        input for the Dyn EQ and null for every other effect; params is the node's values in
        table order, taken once per segment. */
    virtual void process (float* left, float* right, int numSamples,
                          const float* keyLeft, const float* keyRight,
                          const Transport& transport, const float* params) = 0;
    /** Called before process in a segment when the channel received a note-on. */
    virtual void noteOn() {}

    std::atomic<float> display { 0.0f };   // written by process for the editor's displays
    const juce::MidiBuffer* midi = nullptr; // the channel's routed MIDI of this segment, set by the render
};
} // namespace korvel::graph
