#pragma once

#include "Info.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace korvel
{
class Engine;
}

namespace korvel::graph
{
class Graph;
}

namespace korvel::sets
{
/** Applies a KORVELSET element to the engine and the header, listing the plug-ins still to
    load. False, with nothing changed, when the element is not a set. Everything else that is
    wrong is repaired or skipped. Message thread. */
bool apply (const juce::XmlElement& set, Engine& engine, Info& info, std::vector<PluginToLoad>& toLoad);

/** Reads one channel's GRAPH element into graph, appending an entry for each hosted node
    that names a plug-in. fedChannels collects the channels whose Sidechain Out the reader
    feeds afterwards. */
void applyGraph (graph::Graph& graph, const juce::XmlElement& element, int channel,
                 std::vector<PluginToLoad>& toLoad, int version, int* fedChannels);

/** Appends one entry per readable FX element of the MASTER element. */
void applyInserts (const juce::XmlElement& master, std::vector<PluginToLoad>& toLoad);

/** Connects whatever reaches the graph's first Output to its first Sidechain Out, unless
    the graph has no wires or something already feeds a Sidechain Out. */
void feedSidechainOut (graph::Graph& graph);

/** An integer as set files hold it: blanks, an optional sign, the leading digits; 0 without
    digits, INT_MIN or INT_MAX beyond the int range. */
int readInt (const juce::String& text);

/** A decimal attribute as a float, a finite value beyond the float range at its largest;
    none when the attribute is missing or reads as NaN, which every clamp lets through. */
std::optional<float> readNumber (const juce::XmlElement& e, const juce::String& name);
} // namespace korvel::sets
