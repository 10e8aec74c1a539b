#include "Graph.h"

#include <set>

namespace korvel::graph
{
Graph::Graph() : plan (std::make_unique<Plan>()) {}

Graph::~Graph()
{
    for (auto& node : nodes)
    {
        auto plugin = std::move (node->plugin);
        plugin.reset();
    }
}

Node* Graph::addNode (int type, juce::Point<float> position, bool fresh)
{
    if (type < 0 || type >= numTypes || nodes.size() >= 40)
        return nullptr;

    if (type == output)
        for (auto& n : nodes)
            if (n->type == output)
            {
                n->x = position.x;
                n->y = position.y;
                return n.get();
            }

    auto node = std::make_unique<Node> (nextId++, type, fresh);
    node->x = position.x;
    node->y = position.y;
    node->prepare (sampleRate, blockSize);
    auto* raw = node.get();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        nodes.push_back (std::move (node));
    }
    ++version;
    return raw;
}

int Graph::connect (int src, int dst, int pin)
{
    auto* from = find (src);
    auto* to = find (dst);
    if (nodes.empty() || to == nullptr || from == nullptr || from->type == output || from->type == scout
        || pin < 0 || to->type == vsti || to->type == key || pin >= (to->type == dyneq ? 2 : 1))
        return 3;

    const Wire wire { src, dst, pin };
    for (auto& w : wires)
        if (w == wire)
            return 1;
    if (src == dst)
        return 2;

    if (to->type != feedback)
    {
        // Would the wire close a loop? Walk forward from dst, never through a Feedback node.
        std::set<int> visited;
        std::vector<int> todo { dst };
        while (! todo.empty())
        {
            const int at = todo.back();
            todo.pop_back();
            if (at == src)
                return 2;
            if (! visited.insert (at).second)
                continue;
            for (auto& w : wires)
                if (w.src == at)
                    if (auto* next = find (w.dst); next != nullptr && next->type != feedback)
                        todo.push_back (w.dst);
        }
    }

    auto newWires = wires;
    newWires.push_back (wire);
    install (makePlan (nodePointers(), newWires), &newWires);
    return 0;
}

void Graph::setPlugin (int uid, std::unique_ptr<rack::Hosted> newPlugin)
{
    auto* node = find (uid);
    if (node == nullptr || (node->type != vsti && node->type != vstfx))
        return;

    if (newPlugin != nullptr && newPlugin->instance != nullptr)
    {
        newPlugin->instance->setPlayHead (playHead);
        newPlugin->prepare (sampleRate, blockSize);
        node->file = newPlugin->file;
        node->tessel = newPlugin->tessel;
        node->name = newPlugin->name;
    }
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        std::swap (node->plugin, newPlugin);
    }
    newPlugin.reset();
    replan();
}

void Graph::clear()
{
    auto out = std::make_unique<Node> (nextId++, output, false);
    out->x = 2120.0f;
    out->y = 220.0f;
    out->prepare (sampleRate, blockSize);

    std::vector<std::unique_ptr<Node>> old;
    auto oldPlan = std::make_unique<Plan>();
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        std::swap (old, nodes);
        wires.clear();
        nodes.push_back (std::move (out));
        std::swap (plan, oldPlan);
    }
    oldPlan.reset();
    for (auto& node : old)
        node->plugin.reset();
    old.clear();
    replan();
}

Node* Graph::makeDefault()
{
    clear();
    const int chain[] = { vsti, vowel, filter, saturator, gate, dyneq, delay, reverb };
    int previous = 0;
    for (int i = 0; i < 8; ++i)
    {
        auto* node = addNode (chain[i], { 40.0f + 260.0f * (float) i, 220.0f }, false);
        if (previous != 0)
            connect (previous, node->uid, 0);
        previous = node->uid;
    }
    auto* out = addNode (output, { 2120.0f, 220.0f }, false);
    connect (previous, out->uid, 0);
    addNode (key, { 40.0f, 400.0f }, false);
    return addNode (scout, { 2120.0f, 400.0f }, false);
}

void Graph::replan()
{
    install (makePlan (nodePointers(), wires), nullptr);
}

void Graph::install (std::unique_ptr<Plan> newPlan, std::vector<Wire>* newWires)
{
    const int newLatency = newPlan->latency;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        std::swap (plan, newPlan);
        if (newWires != nullptr)
            std::swap (wires, *newWires);
    }
    latency.exchange (newLatency);
    ++version;
}

void Graph::setTailDelay (int samples)
{
    samples = juce::jmax (0, samples);
    DelayLine line;
    line.buffer.setSize (2, juce::jmax (samples, 1));
    line.buffer.clear();
    line.length = samples;
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        std::swap (tail, line);
        tailDelay = samples;
    }
}

std::vector<Node*> Graph::nodePointers() const
{
    std::vector<Node*> result;
    result.reserve (nodes.size());
    for (auto& n : nodes)
        result.push_back (n.get());
    return result;
}

Node* Graph::find (int uid) const
{
    for (auto& n : nodes)
        if (n->uid == uid)
            return n.get();
    return nullptr;
}

std::unique_ptr<Graph::Plan> Graph::makePlan (const std::vector<Node*>& nodeList, const std::vector<Wire>&, int exclude)
{
    // Node order stands in for the processing order; each node records its plug-in latency.
    auto result = std::make_unique<Plan>();
    for (auto* node : nodeList)
    {
        if (node->uid == exclude)
            continue;
        node->latency = node->currentLatency();
        result->latency = juce::jmax (result->latency, node->latency);
        result->order.push_back (node);
    }
    return result;
}
} // namespace korvel::graph
