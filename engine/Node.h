#pragma once

#include "NodeDsp.h"
#include "NodeParams.h"
#include "../rack/Hosted.h"

#include <array>
#include <atomic>
#include <memory>

namespace korvel::graph
{
/** One box of a channel graph: a hosted plug-in, a built-in effect or a routing node.
    Parameter access: built-in types (2..12) use their table; hosted types (VSTi, VST FX)
    use the loaded instance's parameter list; anything else (no instance, an index outside
    the list or table, Output, Sidechain Out) reads 0 or empty and ignores writes. */
class Node
{
public:
    /** fresh: the table's rest values (a node the user adds), else its init values. */
    Node (int uid, int type, bool fresh);
    ~Node();

    /** Sizes and clears the buffers, then prepares the effect or the plug-in (message thread,
        before the node is in a graph or under the graph's lock). */
    void prepare (double sampleRate, int blockSize);

    int numParams() const;
    /** Built-in: the value in table units; hosted: the normalised value. */
    float get (int i) const;
    /** Built-in: clamped, then rounded (integer, mask) or snapped at 0.5 (switch); hosted:
        clamped to 0..1, the host is not told. A NaN changes nothing. Either thread. */
    void set (int i, float v);
    /** Positions a control steps through; 0 for a smooth one. */
    int places (int i) const;
    float restValue (int i) const;
    float getNorm (int i) const;
    void setNorm (int i, float n);
    juce::String paramName (int i) const;
    juce::String paramId (int i) const;
    int paramFromId (const juce::String& id) const;
    /** The plug-in's name, else a hosted node's remembered name, else the type name. */
    juce::String title() const;

    /** The loaded plug-in's latency now, never below 0; 0 without one. */
    int currentLatency() const;

    int uid;
    int type;
    std::atomic<bool> on { true };
    float x = 0.0f, y = 0.0f;
    std::array<std::atomic<float>, kNumNodeParams> params {};
    std::unique_ptr<NodeDsp> dsp;
    std::unique_ptr<rack::Hosted> plugin;
    juce::File file;     // remembered plug-in, kept when the plug-in is missing
    juce::String tessel;
    juce::String name;
    juce::String state;  // remembered plug-in state text, kept until a plug-in is installed
    juce::AudioBuffer<float> in, sc, out, fb; // summed input, sidechain (Dyn EQ), output, feedback capture
    int fbCount = 0;     // valid samples of fb: the length of the segment it was captured in
    juce::MidiBuffer midi;
    int latency = 0;     // plug-in latency the last plan recorded
    std::atomic<float> peak { 0.0f };
    // The render's own (audio thread): where this segment's output is, out or the buffer a node
    // that only passes its one feed on hands down in its place, and its peak (-1: not rendered).
    const juce::AudioBuffer<float>* result = &out;
    float resultPeak = -1.0f;

private:
    const ParamRow* row (int i) const;
    juce::AudioProcessorParameter* hostedParam (int i) const;

    JUCE_DECLARE_NON_COPYABLE (Node)
};

/** Node::places for callers holding a node reference. */
int places (const Node& node, int i);
} // namespace korvel::graph
