#pragma once

#include "Node.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace korvel::graph
{
struct Wire
{
    int src = 0;
    int dst = 0;
    int pin = 0; // 0 IN, 1 SC

    bool operator== (const Wire&) const = default;
};

/** One channel's graph: its nodes, wires and the processing plan the audio thread runs. */
class Graph
{
public:
    struct Plan
    {
        std::vector<Node*> order; // nodes in processing order
        int latency = 0;
    };

    struct DelayLine
    {
        juce::AudioBuffer<float> buffer;
        int length = 0;
        int pos = 0;
    };

    Graph();
    ~Graph();

    /** Adds a node; null for an unknown type or a full graph. A second Output moves the first. */
    Node* addNode (int type, juce::Point<float> position, bool fresh);
    /** 0 done, 1 already wired, 2 would close a loop, 3 invalid. */
    int connect (int src, int dst, int pin);
    /** Installs plugin into a VSTi or VST FX node, or removes the node's plug-in when null. */
    void setPlugin (int uid, std::unique_ptr<rack::Hosted> plugin);
    /** Empties the graph to a single Output node. */
    void clear();
    /** Builds the factory graph of a channel; returns its Sidechain Out node. */
    Node* makeDefault();
    /** Makes and installs a plan for the current nodes and wires. */
    void replan();
    /** Aligns the channel: the tail line delays its output by samples. */
    void setTailDelay (int samples);

    std::vector<Node*> nodePointers() const;
    Node* find (int uid) const;

    /** The plan for nodes and wires, leaving out the node exclude. */
    static std::unique_ptr<Plan> makePlan (const std::vector<Node*>& nodes, const std::vector<Wire>& wires, int exclude = 0);

    juce::SpinLock lock;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<Wire> wires;
    std::unique_ptr<Plan> plan;
    DelayLine tail;
    int tailDelay = 0;
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::AudioPlayHead* playHead = nullptr;
    std::atomic<int> latency { 0 };
    std::atomic<int> version { 0 };
    std::atomic<bool> noteArrived { false };
    int nextId = 1;

private:
    void install (std::unique_ptr<Plan> newPlan, std::vector<Wire>* newWires);
};
} // namespace korvel::graph
