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
    int pin = 0; // 0 IN, 1 SC (Dyn EQ only)

    bool operator== (const Wire&) const = default;
};

/** One channel's graph: its nodes, wires and the processing plan the audio thread runs.
    Every change runs on the message thread: it builds outside lock, swaps inside, then
    stores latency and moves version, and destroys what it swapped out last (plug-ins
    before nodes). The audio thread only tries lock. */
class Graph
{
public:
    /** One input of a step. */
    struct Feed
    {
        Node* src = nullptr;
        int pin = 0;    // 1 adds into the node's sc, anything else into its in
        int delay = -1; // index into the plan's delays, or -1
    };

    struct Step
    {
        Node* node = nullptr;
        std::vector<Feed> feeds; // in wire order
    };

    /** A stereo delay of a fixed number of samples; 0 or less delays nothing. */
    struct DelayLine
    {
        DelayLine() = default;
        explicit DelayLine (int samples);
        void swap (DelayLine& other) noexcept;

        juce::AudioBuffer<float> buffer;
        int length = 0;
        int pos = 0; // read and write position, shared by both channels
    };

    struct Plan
    {
        void swap (Plan& other) noexcept;

        std::vector<Step> steps;     // every live node in processing order; a Feedback node's has no feeds
        std::vector<Step> feedbacks; // each live Feedback node with the feeds it captures
        std::vector<DelayLine> delays;
        int latency = 0;             // arrival time at the Output node
    };

    Graph();
    ~Graph();

    /** Adds a node; null for a type outside 0..14 or a full graph. With an Output present,
        type 13 moves that Output to position and returns it. uid 0 takes nextId (null once
        nextId has reached INT_MAX); any other uid is used as it is (null when a node has it)
        and nextId grows past it. */
    Node* addNode (int type, juce::Point<float> position, bool fresh, int uid = 0);
    /** Replaces the Output node by a new one with uid, in the Output's place in the node list,
        at position; every wire of the old Output goes. Null, changing nothing, when there is
        no Output, or uid is 0 or taken. */
    Node* replaceOutput (int uid, juce::Point<float> position);
    /** Removes a node (never the Output) and every wire into and out of it. */
    void removeNode (int uid);
    /** 0 done, 1 already wired, 2 would close a loop, 3 invalid. */
    int connect (int src, int dst, int pin);
    /** Removes the first wire equal to wire; false when there is none. */
    bool disconnect (const Wire& wire);
    /** Installs a new wire list with its plan: the one path for every wiring change. */
    void setWires (std::vector<Wire> newWires);
    /** Installs plugin into a VSTi or VST FX node, or removes the node's plug-in when null.
        An instance replaces the node's remembered file, tessel, name and state. */
    void setPlugin (int uid, std::unique_ptr<rack::Hosted> plugin);
    /** Empties the graph to a single Output node at (2120, 220). */
    void clear();
    /** Builds the factory graph of a channel; returns its Sidechain Out node (null when
        the graph has run out of uids). */
    Node* makeDefault();
    /** Makes and installs a plan for the current nodes and wires. */
    void replan();
    /** Re-plans when a node's plug-in latency differs from the one the plan recorded;
        true when it did. */
    bool replanIfLatencyMoved();
    /** Takes rate, block and play head, and under the lock (held while working) prepares
        every node, rebuilds the tail line at tailDelay as stored, and installs a new plan. */
    void prepare (double sampleRate, int blockSize, juce::AudioPlayHead* playHead);
    /** Sets the alignment delay after the graph, clamped to 0..2 seconds. */
    void setTailDelay (int samples);

    std::vector<Node*> nodePointers() const;
    Node* find (int uid) const;

    /** The plan for nodes and wires, ignoring the node with uid exclude (0: none). Reads
        only its arguments; writes each node's latency. */
    static Plan makePlan (const std::vector<Node*>& nodes, const std::vector<Wire>& wires, int exclude = 0);

    // The render's steps; audio thread, holding lock.
    /** Fills node's in (and sc for a Dyn EQ) from feeds for numSamples; returns the largest
        magnitude in in, both channels. */
    float gather (const std::vector<Feed>& feeds, Node& node, int numSamples);
    /** The same, with in standing for the node's in: a step that would only copy its input
        on gathers straight into where the copy would go. */
    float gather (const std::vector<Feed>& feeds, Node& node, juce::AudioBuffer<float>& in, int numSamples);
    /** The delay line feed runs through; null when it arrives undelayed. */
    DelayLine* lineOf (const Feed& feed);
    /** After all steps: each Feedback node captures its feeds' output for the next segment. */
    void captureFeedbacks (int numSamples);
    /** Runs the channel's output through the tail line (exchanging each sample with it). */
    void runTail (float* left, float* right, int numSamples);

    juce::SpinLock lock;
    std::vector<std::unique_ptr<Node>> nodes;
    std::vector<Wire> wires;
    Plan plan;
    DelayLine tail;
    int tailDelay = 0;
    int nextId = 1;
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::AudioPlayHead* playHead = nullptr;
    std::atomic<int> latency { 0 };
    std::atomic<int> version { 0 };
    std::atomic<bool> noteArrived { false }; // a note-on reached the channel since the last segment

    static constexpr int kMaxNodes = 40;

private:
    /** Swaps newPlan (and newWires when given) in under the lock, taking out the node with
        uid removeUid when not 0; then stores latency and moves version. What was swapped
        out is left in the arguments and the result, for the caller to free. */
    std::unique_ptr<Node> swapIn (Plan& newPlan, std::vector<Wire>* newWires, int removeUid = 0);

    JUCE_DECLARE_NON_COPYABLE (Graph)
};
} // namespace korvel::graph
