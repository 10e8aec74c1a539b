#pragma once

#include "NodeDsp.h"
#include "../rack/Hosted.h"

#include <array>
#include <atomic>
#include <memory>

namespace korvel::graph
{
enum Type
{
    vsti, vstfx, vowel, filter, gate, delay, saturator, reverb, dyneq, phaser, wah,
    feedback, key, output, scout, numTypes
};

constexpr int kNumNodeParams = 48;

/** The type's name in set files ("vsti" .. "scout"); "" outside 0..14. */
const char* typeName (int type);

/** Index of the parameter with id for a built-in node type; -1 when it has none. */
int paramFromId (int type, const juce::String& id);

class Node;
/** Number of discrete positions of parameter p of node (0 for continuous ones). */
int places (const Node& node, int p);

/** One box of a channel graph: a hosted plug-in, a built-in effect or a routing node. */
class Node
{
public:
    Node (int uid, int type, bool fresh);
    ~Node();

    /** Prepares the node's effect or plug-in and sizes its buffers (message thread). */
    void prepare (double sampleRate, int blockSize);

    /** Latency of the loaded plug-in now; 0 without one. */
    int currentLatency() const;

    const int uid;
    const int type;
    std::atomic<bool> on { true };
    float x = 0.0f, y = 0.0f;
    std::array<std::atomic<float>, kNumNodeParams> params {};
    std::unique_ptr<NodeDsp> dsp;
    std::unique_ptr<rack::Hosted> plugin;
    juce::File file;     // remembered plug-in, kept when the plug-in is missing
    juce::String tessel;
    juce::String name;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int latency = 0;     // plug-in latency the last plan recorded
    std::atomic<float> peak { 0.0f };

    JUCE_DECLARE_NON_COPYABLE (Node)
};
} // namespace korvel::graph
