#include "OldSets.h"

#include "SetReader.h"
#include "../engine/Graph.h"
#include "../link/Link.h"
#include "../rack/Rack.h"

#include <cmath>
#include <limits>

namespace korvel::sets
{
namespace
{
    using namespace graph;

    /** Sets the parameter with id, when the node has one; Node::set clamps. */
    void setById (Node& node, const juce::String& id, float value)
    {
        const int index = node.paramFromId (id);
        if (index >= 0)
            node.set (index, value);
    }

    /** The Duck fader value whose gain under the fader law is the old cut of depth dB:
        10^(-depth/20) below 0 dB is (2 Duck)^2, and 0 to +25 dB above it is 0.5 to 1. */
    float duckFromDepth (float depth)
    {
        if (depth >= 100.0f)
            return 0.0f;
        const float gain = std::pow (10.0f, -depth * 0.05f);
        if (gain < 1.0f)
            return 0.5f * std::sqrt (gain);
        return juce::jmin (1.0f, 0.5f + 0.5f * (-depth / 25.0f));
    }

    bool isLinked (const link::Map& links, int key)
    {
        for (auto& slot : links.slots)
            if (slot.key.load() == key)
                return true;
        return false;
    }
} // namespace

int oldChannel (int index)
{
    if (index > 1)
        return index;
    return index == 1 ? 0 : -1;
}

void appendSeededInserts (std::vector<PluginToLoad>& toLoad)
{
    for (int kind : kSeededInserts)
    {
        PluginToLoad entry;
        entry.channel = -1;
        entry.kind = kind;
        entry.on = false;
        entry.name = inserts::kindName (kind);
        entry.state = "<FX/>"; // no attributes: the restore chain gives every parameter its default
        toLoad.push_back (std::move (entry));
    }
}

void linkOldLearn (const juce::XmlElement& channelElement, int channel, link::Map& links)
{
    const struct
    {
        const char* attribute;
        int kind;
    } learns[] = { { "bank_learn", link::Target::bank }, { "var_learn", link::Target::variation } };

    for (auto& learn : learns)
    {
        const auto text = channelElement.getStringAttribute (learn.attribute);
        if (! text.containsChar (':'))
            continue;
        const int midiChannel = readInt (text.upToFirstOccurrenceOf (":", false, false)); // from 1
        const int number = readInt (text.fromFirstOccurrenceOf (":", false, false));
        if (midiChannel < 1 || midiChannel > 16 || number < 0 || number > 127)
            continue;

        const link::Source source { 2, midiChannel - 1, number };
        const link::Target target (learn.kind, channel, 0);
        // assign would take the controller or the target away from a link the user made.
        if (isLinked (links, source.packed()) || links.find (target) >= 0)
            continue;
        links.assign (source, target, link::knob);
    }
}

void oldDynEq (Node& node, const juce::XmlElement& element)
{
    // The old parameters as read, with their values when missing (or NaN) for bands 1 and 2.
    const struct
    {
        const char* suffix;
        const char* oldSuffix;
        float missing[2];
    } fields[] = {
        { "On", "on", { 1.0f, 1.0f } },
        { "Freq", "freq", { 100.0f, 1500.0f } },
        { "Q", "q", { 0.8f, 0.8f } },
        { "Thresh", "thr", { -32.0f, -32.0f } },
        { "Ratio", "ratio", { 4.0f, 4.0f } },
        { "Attack", "att", { 2.0f, 2.0f } },
        { "Release", "rel", { 160.0f, 160.0f } },
    };

    for (int band = 1; band <= 2; ++band)
    {
        const auto oldName = [band] (const char* suffix) { return "p_b" + juce::String (band) + "_" + suffix; };
        const auto newId = [band] (const char* suffix) { return "b" + juce::String (band) + suffix; };

        for (auto& f : fields)
            setById (node, newId (f.suffix), readNumber (element, oldName (f.oldSuffix)).value_or (f.missing[band - 1]));
        setById (node, newId ("Gain"), 0.5f); // the old bands only cut
        setById (node, newId ("Duck"), duckFromDepth (readNumber (element, oldName ("depth")).value_or (12.0f)));
    }
    setById (node, "b3On", 0.0f);
    setById (node, "b4On", 0.0f);
}

void oldKeySource (Node& node, const juce::XmlElement& element, int channel, int* fedChannels)
{
    // Integer rule: old files wrote "3" as well as "3.0000".
    const int source = juce::jlimit (0, 7, readInt (element.getStringAttribute ("p_source")));
    if (source == channel)
        return;

    // Row j switches channel j + 1's Sidechain Out in, row j + 8 is its gain.
    node.set (source, 1.0f);
    node.set (source + 8, juce::jlimit (-60.0f, 6.0f, readNumber (element, "p_gain").value_or (0.0f)));
    if (fedChannels != nullptr)
        *fedChannels |= 1 << source;
}

void addSidechainNodes (Graph& graph)
{
    bool hasIn = false, hasOut = false;
    const Node* out = nullptr; // the first Output
    float left = std::numeric_limits<float>::max();
    float bottom = 0.0f;
    for (auto& n : graph.nodes)
    {
        hasIn = hasIn || n->type == key;
        hasOut = hasOut || n->type == scout;
        if (out == nullptr && n->type == output)
            out = n.get();
        left = juce::jmin (left, n->x);
        bottom = juce::jmax (bottom, n->y);
    }

    const float y = juce::jmax (400.0f, bottom + 180.0f);
    const float outX = out != nullptr ? out->x : 0.0f;
    // Each add stands alone: a graph one short of full still gets the first node it lacks.
    if (! hasIn)
        graph.addNode (key, { left >= 1.0e8f ? 40.0f : left, y }, false);
    if (! hasOut && out != nullptr)
        graph.addNode (scout, { outX, y }, false);
}
} // namespace korvel::sets
