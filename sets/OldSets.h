#pragma once

#include "Info.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace korvel::link
{
class Map;
}

namespace korvel::graph
{
class Graph;
class Node;
} // namespace korvel::graph

/** The conversions that sets older than version 7, or carrying their attributes, receive.
    The set reader calls each at the step where it applies; the writer writes none of the old
    attributes, so a set saved again never converts twice. Message thread. */
namespace korvel::sets
{
/** The channel, counted from 0, that an "index" names in sets of versions 1 and 2: 1 is the
    first channel and n from 2 on is channel n + 1 counted from one, so the second channel is
    never filled and 8 falls outside; 0 and below give -1. */
int oldChannel (int index);

/** Appends the seeded master inserts (Drive, Stereo Width, Limiter), switched off and at
    their defaults, after the set's own FX entries. */
void appendSeededInserts (std::vector<PluginToLoad>& toLoad);

/** Links the "bank_learn" and "var_learn" controllers ("MIDI channel from 1:number") of a
    CHANNEL element to the channel's bank and variation, where neither the controller nor
    the target is linked yet. */
void linkOldLearn (const juce::XmlElement& channelElement, int channel, link::Map& links);

/** Turns a two-band Dyn EQ's values ("p_b1_freq" and kin) into the first two bands of the
    four-band node, ducking by the old cut, with bands 3 and 4 off. */
void oldDynEq (graph::Node& node, const juce::XmlElement& element);

/** Turns a one-source Sidechain In ("p_source", "p_gain") into that source's switch and
    gain and marks the source channel in fedChannels, unless the source is the graph's own
    channel. */
void oldKeySource (graph::Node& node, const juce::XmlElement& element, int channel, int* fedChannels);

/** Adds the Sidechain In and Sidechain Out a graph lacks, side by side below its lowest
    node; a full graph takes what fits. */
void addSidechainNodes (graph::Graph& graph);
} // namespace korvel::sets
