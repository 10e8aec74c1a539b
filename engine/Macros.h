#pragma once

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
/** Target code of parameter p of node uid. */
constexpr int nodeCode (int uid, int p) { return (1 << 30) + (uid % 65536) * (1 << 13) + (p % 8192); }
/** 0 none, 1 channel parameter, 2 node parameter. */
constexpr int kindOf (int code) { return (code >> 29) & 3; }

/** The nine default target codes of a channel with graph, in macro order. */
std::array<int, 9> defaultsFor (const graph::Graph& graph);
} // namespace korvel::macros
