/*
 * Holds one box of a channel graph and gives its parameters a single interface, whether the values
 * sit in the node's own atomic array or in a loaded plug-in. get and set look for a table row
 * first: a row means the value is in params at the same index, and without one the call goes to
 * the hosted instance's list. The normalised calls are built on these two, so set's clamping and
 * rounding hold for them as well. prepare has to run before rendering, since the buffers start
 * empty.
 */
#include "Node.h"

#include "Engine.h"

#include "NodeDspFactory.h"

#include <cmath>

namespace korvel::graph
{
namespace
{
    bool isHosted (int type) { return type == vsti || type == vstfx; }
} // namespace

// The two starting columns can differ: the filter's Cutoff has 20000 in one and 1500 in the other.
// params must have room for the longest table, the Dyn EQ's 36 rows.
Node::Node (int uidToUse, int typeToUse, bool fresh)
    : uid (uidToUse), type (typeToUse)
{
    const int count = builtInCount (type);
    for (int i = 0; i < count; ++i)
    {
        const auto& r = *builtInParam (type, i);
        params[(size_t) i].store (fresh ? r.rest : r.init);
    }
    if (type >= vowel && type <= wah)
        dsp = makeNodeDsp (type);
    // An instrument is handed its channel's whole routed MIDI each segment: room for all of
    // it, so the copy on the audio thread never reallocates.
    midi.ensureSize (type == vsti ? kChannelMidiBytes : 4096);
}

// Members go in reverse order: MIDI, buffers, strings, the plug-in (which closes its
// editor windows first), then the effect.
Node::~Node() = default;

void Node::prepare (double sampleRate, int blockSize)
{
    const int n = juce::jmax (1, blockSize);
    for (auto* b : { &in, &sc, &out, &fb })
    {
        // setSize leaves the samples undefined, hence the clear. A block size of 0 still gives one
        // sample.
        b->setSize (2, n);
        b->clear();
    }
    fbCount = 0;
    if (dsp != nullptr)
        dsp->prepare (sampleRate, blockSize);
    if (plugin != nullptr)
        plugin->prepare (sampleRate, blockSize);
}

// Null for a hosted type, whose table is empty. A row that is found also proves that i is a valid
// index into params.
const ParamRow* Node::row (int i) const
{
    return builtInParam (type, i);
}

juce::AudioProcessorParameter* Node::hostedParam (int i) const
{
    if (! isHosted (type) || plugin == nullptr || plugin->instance == nullptr)
        return nullptr;
    auto& list = plugin->instance->getParameters();
    return (i >= 0 && i < list.size()) ? list[i] : nullptr;
}

int Node::numParams() const
{
    if (isHosted (type))
        return (plugin != nullptr && plugin->instance != nullptr) ? plugin->instance->getParameters().size() : 0;
    return builtInCount (type);
}

float Node::get (int i) const
{
    if (row (i) != nullptr)
        return params[(size_t) i].load (std::memory_order_relaxed);
    if (auto* p = hostedParam (i))
        return p->getValue();
    return 0.0f;
}

void Node::set (int i, float v)
{
    if (std::isnan (v))
        return; // every clamp below lets a NaN through
    if (auto* r = row (i))
    {
        // An infinite value becomes a limit here. Integer and mask rows have whole limits, so the
        // rounding below cannot leave the range.
        v = juce::jlimit (r->min, r->max, v);
        if (r->kind == ParamRow::integer || r->kind == ParamRow::mask)
            v = std::round (v); // halves away from zero
        else if (r->kind == ParamRow::toggle)
            v = v >= 0.5f ? 1.0f : 0.0f;
        params[(size_t) i].store (v, std::memory_order_relaxed);
    }
    else if (auto* p = hostedParam (i))
        p->setValue (juce::jlimit (0.0f, 1.0f, v));
}

int Node::places (int i) const
{
    if (auto* r = row (i))
    {
        if (r->kind == ParamRow::toggle)
            return 2;
        // Both ends count: the Trance Gate's Rate, 2 to 15, has 14 places.
        if (r->kind == ParamRow::integer)
            return (int) std::lround (r->max - r->min) + 1;
        // Continuous rows and the Steps mask both count as smooth.
        return 0;
    }
    if (auto* p = hostedParam (i))
        if (p->isDiscrete())
            if (const int steps = p->getNumSteps(); steps >= 2 && steps <= 128)
                return steps;
    return 0;
}

float Node::restValue (int i) const
{
    if (auto* r = row (i))
        return r->rest;
    if (auto* p = hostedParam (i))
        return p->getDefaultValue();
    return 0.0f;
}

float Node::getNorm (int i) const
{
    if (auto* r = row (i))
    {
        if (r->min >= r->max)
            return 0.0f;
        // Cutoff at 1500 Hz is 1480 / 19980 = 0.074 of its range; skew 0.25 lifts that to about
        // 0.52.
        const float t = juce::jlimit (0.0f, 1.0f, (get (i) - r->min) / (r->max - r->min));
        return r->skew != 1.0f ? std::pow (t, r->skew) : t;
    }
    return juce::jlimit (0.0f, 1.0f, get (i));
}

void Node::setNorm (int i, float n)
{
    if (std::isnan (n))
        return;
    n = juce::jlimit (0.0f, 1.0f, n);
    // The inverse of getNorm's curve: 0.5 on Cutoff becomes 0.5^4 = 0.0625, so 20 + 19980 * 0.0625
    // = 1268.75 Hz.
    if (auto* r = row (i))
        set (i, r->min + (r->max - r->min) * (r->skew != 1.0f ? std::pow (n, 1.0f / r->skew) : n));
    else
        set (i, n);
}

juce::String Node::paramName (int i) const
{
    if (auto* r = row (i))
        return r->name;
    if (auto* p = hostedParam (i))
        return p->getName (40);
    return {};
}

// A hosted parameter's id is its list position in decimal. paramFromId turns it back without
// checking the loaded instance, so get and set do the range check.
juce::String Node::paramId (int i) const
{
    if (auto* r = row (i))
        return r->id;
    if (hostedParam (i) != nullptr)
        return juce::String (i);
    return {};
}

int Node::paramFromId (const juce::String& id) const
{
    return graph::paramFromId (type, id);
}

juce::String Node::title() const
{
    if (plugin != nullptr && plugin->instance != nullptr)
        return plugin->name;
    if (isHosted (type) && name.isNotEmpty())
        return name;
    return typeName (type);
}

int Node::currentLatency() const
{
    if (plugin == nullptr || plugin->instance == nullptr)
        return 0;
    return juce::jmax (0, plugin->instance->getLatencySamples());
}

int places (const Node& node, int i)
{
    return node.places (i);
}
} // namespace korvel::graph
