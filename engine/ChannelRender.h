#pragma once

#include "Graph.h"

#include <array>

namespace korvel
{
/** The channels that channel c's graph listens to through its live Sidechain In nodes that
    are on: bit k for each "Ch k+1" switch at 0.5 or more, never bit c. Holding the graph's lock. */
int sidechainMask (const graph::Graph& graph, int c);

/** The render order of the eight channels: each runs after the channels in its mask, the
    lowest first among the ready ones; a cycle is broken at its lowest-numbered channel. */
std::array<int, 8> processingOrder (const std::array<int, 8>& masks);
} // namespace korvel
