// The channel render and mixer beside juce::AudioProcessorGraph, in ns per sample: 48 kHz,
// stereo, 512-sample segments. Eight channels, each one in-process instrument straight into
// its Output, pans spread, master inserts off; the JUCE graph sums the same eight sources
// into its output node. A mixer has no LV2 counterpart.
// Then one channel graph of N nodes (its Output counted) wired as a chain with a skip wire
// from every fourth node, each node a Filter switched off (bypassed: its input is copied
// through); beside it the same topology of pass-through processors in a JUCE graph. Ours is the whole segment: the
// other seven graphs are lone Outputs, and the mixer and master stage run as always.

#include "BenchSupport.h"

#include "engine/KorvelProcessor.h"
#include "rack/Hosted.h"
#include "tests/engine/FakePlugin.h"
#include "tests/support/FreshHome.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace korvel::bench;

/** An instrument that writes its own level to every output: the cheapest source, so the
    timing is the host side's. */
class LevelSource final : public korvel::test::QuietInstance
{
public:
    explicit LevelSource (float l)
        : QuietInstance ("Level", BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          level (l)
    {
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), level, buffer.getNumSamples());
    }

private:
    float level;
};

float levelOf (int c) { return 0.05f + 0.01f * (float) c; }

void runOurs (benchmark::State& state)
{
    korvel::test::FreshHome home ("korvel-bench"); // no user's Default set or settings
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ScopedNoDenormals noDenormals;
    KorvelProcessor processor;
    processor.prepareToPlay (kRate, kBlock);
    auto& engine = *processor.engine;
    for (int c = 0; c < korvel::kNumChannels; ++c)
    {
        auto& g = engine.graphs[c];
        g.clear();
        auto* node = g.addNode (korvel::graph::vsti, { 40.0f, 220.0f }, true);
        g.setPlugin (node->uid, std::make_unique<korvel::rack::Hosted> (std::make_unique<LevelSource> (levelOf (c)),
                                                                        juce::File ("/bench/Level.vst3"), "Level"));
        g.connect (node->uid, g.nodes[0]->uid, 0);
        engine.channels[c].params[korvel::chan::pan] = -1.0f + 2.0f * (float) c / 7.0f;
    }
    for (auto& insert : engine.rack.inserts)
        insert->on = false;

    korvel::Transport transport;
    const juce::MidiBuffer none;
    std::array<float, kBlock> left {}, right {};
    for (auto _ : state)
    {
        engine.processSegment (left.data(), right.data(), kBlock, none, none, 0, transport);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    if (left[kBlock - 1] == 0.0f)
        state.SkipWithError ("the render was silent");
    perSample (state);
}

/** Plays a wired JUCE graph block after block for the benchmark; returns the last sample. */
float playJuceGraph (benchmark::State& state, juce::AudioProcessorGraph& graph)
{
    graph.prepareToPlay (kRate, kBlock);
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        graph.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::DoNotOptimize (buffer.getReadPointer (1));
    }
    const float last = buffer.getSample (0, kBlock - 1);
    graph.releaseResources();
    return last;
}

void runJuceGraph (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ScopedNoDenormals noDenormals;
    using Graph = juce::AudioProcessorGraph;
    Graph graph;
    graph.setPlayConfigDetails (0, 2, kRate, kBlock);
    const auto out = graph.addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioOutputNode));
    for (int c = 0; c < korvel::kNumChannels; ++c)
    {
        const auto source = graph.addNode (std::make_unique<LevelSource> (levelOf (c)));
        for (int ch = 0; ch < 2; ++ch)
            graph.addConnection ({ { source->nodeID, ch }, { out->nodeID, ch } });
    }
    if (playJuceGraph (state, graph) == 0.0f)
        state.SkipWithError ("the graph was silent");
    perSample (state);
}

/** The wires of the chain of n nodes, by position (n - 1 is the Output): i into i + 1, and
    every fourth node also into i + 2. */
std::vector<std::pair<int, int>> chainWires (int n)
{
    std::vector<std::pair<int, int>> wires;
    for (int i = 0; i + 1 < n; ++i)
    {
        wires.emplace_back (i, i + 1);
        if (i % 4 == 0 && i + 2 < n)
            wires.emplace_back (i, i + 2);
    }
    return wires;
}

void runOursChain (benchmark::State& state, int n)
{
    korvel::test::FreshHome home ("korvel-bench");
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ScopedNoDenormals noDenormals;
    KorvelProcessor processor;
    processor.prepareToPlay (kRate, kBlock);
    auto& engine = *processor.engine;
    for (auto& g : engine.graphs)
        g.clear();
    for (auto& insert : engine.rack.inserts)
        insert->on = false;

    auto& g = engine.graphs[0];
    std::vector<int> uids;
    for (int i = 0; i + 1 < n; ++i)
    {
        auto* node = g.addNode (korvel::graph::filter, { 40.0f + 50.0f * (float) i, 220.0f }, true);
        if (node == nullptr)
        {
            state.SkipWithError ("addNode refused");
            return;
        }
        node->on.store (false);
        uids.push_back (node->uid);
    }
    uids.push_back (g.nodes[0]->uid);
    for (auto [from, to] : chainWires (n))
        if (g.connect (uids[(size_t) from], uids[(size_t) to], 0) != 0)
        {
            state.SkipWithError ("a wire was refused");
            return;
        }
    if ((int) g.plan.steps.size() != n)
    {
        state.SkipWithError ("the plan does not hold every node");
        return;
    }

    korvel::Transport transport;
    const juce::MidiBuffer none;
    std::array<float, kBlock> left {}, right {};
    for (auto _ : state)
    {
        engine.processSegment (left.data(), right.data(), kBlock, none, none, 0, transport);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }
    perSample (state);
}

/** Leaves the buffer as it came: the cheapest effect a JUCE graph can hold. */
class PassThrough final : public korvel::test::QuietInstance
{
public:
    PassThrough()
        : QuietInstance ("Pass", BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                                  .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
};

void runJuceChain (benchmark::State& state, int n)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::ScopedNoDenormals noDenormals;
    using Graph = juce::AudioProcessorGraph;
    Graph graph;
    graph.setPlayConfigDetails (0, 2, kRate, kBlock);
    std::vector<Graph::NodeID> ids;
    for (int i = 0; i + 1 < n; ++i)
        ids.push_back (graph.addNode (std::make_unique<PassThrough>())->nodeID);
    ids.push_back (graph.addNode (std::make_unique<Graph::AudioGraphIOProcessor> (Graph::AudioGraphIOProcessor::audioOutputNode))->nodeID);
    for (auto [from, to] : chainWires (n))
        for (int ch = 0; ch < 2; ++ch)
            if (! graph.addConnection ({ { ids[(size_t) from], ch }, { ids[(size_t) to], ch } }))
            {
                state.SkipWithError ("a connection was refused");
                return;
            }
    playJuceGraph (state, graph);
    perSample (state);
}

const bool registered = []
{
    benchmark::RegisterBenchmark ("Render/ours/8 channels mixed", runOurs);
    benchmark::RegisterBenchmark ("Render/juce AudioProcessorGraph/8 sources summed", runJuceGraph);
    for (const int n : { 1, 8, 40 })
    {
        const auto nodes = std::to_string (n) + " nodes";
        benchmark::RegisterBenchmark (("GraphRender/ours/" + nodes).c_str(), [n] (benchmark::State& s) { runOursChain (s, n); });
        benchmark::RegisterBenchmark (("GraphRender/juce AudioProcessorGraph/" + nodes).c_str(),
                                      [n] (benchmark::State& s) { runJuceChain (s, n); });
    }
    return true;
}();
} // namespace
