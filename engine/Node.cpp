#include "Node.h"

namespace korvel::graph
{
namespace
{
    constexpr const char* kTypeNames[numTypes] = {
        "vsti", "vstfx", "vowel", "filter", "gate", "delay", "saturator", "reverb",
        "dyneq", "phaser", "wah", "feedback", "key", "output", "scout"
    };
} // namespace

const char* typeName (int type)
{
    return (type >= 0 && type < numTypes) ? kTypeNames[type] : "";
}

int paramFromId (int, const juce::String&)
{
    // Built-in node parameter tables are not in yet: no node has named parameters.
    return -1;
}

int places (const Node&, int)
{
    return 0;
}

Node::Node (int uidToUse, int typeToUse, bool)
    : uid (uidToUse), type (typeToUse)
{
    midi.ensureSize (4096);
}

Node::~Node()
{
    plugin.reset(); // the plug-in goes before the rest of the node
}

void Node::prepare (double sampleRate, int blockSize)
{
    buffer.setSize (2, juce::jmax (1, blockSize));
    buffer.clear();
    if (dsp != nullptr)
        dsp->prepare (sampleRate, blockSize);
    if (plugin != nullptr)
        plugin->prepare (sampleRate, blockSize);
}

int Node::currentLatency() const
{
    return (plugin != nullptr && plugin->instance != nullptr) ? plugin->instance->getLatencySamples() : 0;
}
} // namespace korvel::graph
