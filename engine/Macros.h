#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace korvel::graph
{
class Graph;
class Node;
}

namespace korvel::macros
{
/** Target code of channel parameter i. */
constexpr int channelCode (int i) { return (1 << 29) + i; }
/** Target code of parameter p of node uid; 0 (no target) when uid is outside 1..65535 or p
    outside 0..8191, which the code's 16 and 13 bits cannot hold without aliasing another node. */
constexpr int nodeCode (int uid, int p)
{
    if (uid < 1 || uid > 65535 || p < 0 || p > 8191)
        return 0;
    return (1 << 30) + uid * (1 << 13) + p;
}
/** 0 none, 1 channel parameter, 2 node parameter. */
constexpr int kindOf (int code) { return (code >> 29) & 3; }
/** The node uid of a kind-2 code. */
constexpr int uidOf (int code) { return (code >> 13) & 0xFFFF; }
/** The parameter index of a kind-2 code (bits 0..12); a kind-1 code keeps its in bits 0..15. */
constexpr int paramOf (int code) { return code & 0x1FFF; }

/** The node a kind-2 code addresses while p is below its parameter count; never an Output
    or Sidechain Out. Message thread, or holding the graph's lock. */
graph::Node* nodeFor (const graph::Graph& graph, int code);
/** The macro's label: the channel parameter's or node parameter's name, a fixed label for
    the effects' main knobs, "Macro" when the code addresses nothing. */
juce::String shortName (const graph::Graph& graph, int code);
/** The nine default target codes of a channel with graph, in macro order. */
std::array<int, 9> defaultsFor (const graph::Graph& graph);
} // namespace korvel::macros
