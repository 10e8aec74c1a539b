#pragma once

// A channel graph filled to its limit, for the plan and set file benchmarks.

#include "engine/Graph.h"

#include <string>
#include <vector>

namespace korvel::bench
{
/** Fills g to its 40 nodes: 34 effects of every built-in type in a chain into the Output,
    a skip wire from every fifth, three Feedback loops across the chain, a Sidechain In into
    the SC of every Dyn EQ, and a Sidechain Out at the end. Empty on success. */
inline std::string fullGraph (korvel::graph::Graph& g)
{
    using namespace korvel::graph;
    g.clear();
    const int types[] = { vowel, filter, gate, delay, saturator, reverb, dyneq, phaser, wah };
    std::vector<int> chain;
    std::vector<int> dyneqs;
    for (int i = 0; i < 34; ++i)
    {
        const int type = types[i % 9];
        auto* node = g.addNode (type, { 40.0f + 60.0f * (float) i, 220.0f }, true);
        if (node == nullptr)
            return "addNode refused";
        chain.push_back (node->uid);
        if (type == dyneq)
            dyneqs.push_back (node->uid);
    }
    const int out = g.nodes[0]->uid;
    std::vector<Wire> wires;
    for (size_t i = 0; i < chain.size(); ++i)
    {
        wires.push_back ({ chain[i], i + 1 < chain.size() ? chain[i + 1] : out, 0 });
        if (i % 5 == 0 && i + 3 < chain.size())
            wires.push_back ({ chain[i], chain[i + 3], 0 });
    }
    for (int k = 0; k < 3; ++k)
    {
        auto* loop = g.addNode (feedback, { 300.0f * (float) k, 420.0f }, true);
        if (loop == nullptr)
            return "addNode refused";
        wires.push_back ({ chain[(size_t) (10 * k + 9)], loop->uid, 0 });
        wires.push_back ({ loop->uid, chain[(size_t) (10 * k + 1)], 0 });
    }
    auto* listen = g.addNode (key, { 40.0f, 620.0f }, true);
    auto* side = g.addNode (scout, { 2120.0f, 420.0f }, true);
    if (listen == nullptr || side == nullptr || (int) g.nodes.size() != Graph::kMaxNodes)
        return "the graph is not full";
    for (const int uid : dyneqs)
        wires.push_back ({ listen->uid, uid, 1 });
    wires.push_back ({ chain.back(), side->uid, 0 });
    g.setWires (wires);
    return {};
}

} // namespace korvel::bench
