// The channel render and mixer beside juce::AudioProcessorGraph, in ns per sample: 48 kHz,
// stereo, 512-sample segments. Eight channels, each one in-process instrument straight into
// its Output, pans spread, master inserts off; the JUCE graph sums the same eight sources
// into its output node. A mixer has no LV2 counterpart.

#include "BenchSupport.h"

#include "engine/KorvelProcessor.h"
#include "rack/Hosted.h"
#include "tests/engine/FakePlugin.h"
#include "tests/support/FreshHome.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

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
    graph.prepareToPlay (kRate, kBlock);

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        graph.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::DoNotOptimize (buffer.getReadPointer (1));
    }
    if (buffer.getSample (0, kBlock - 1) == 0.0f)
        state.SkipWithError ("the graph was silent");
    graph.releaseResources();
    perSample (state);
}

const bool registered = []
{
    benchmark::RegisterBenchmark ("Render/ours/8 channels mixed", runOurs);
    benchmark::RegisterBenchmark ("Render/juce AudioProcessorGraph/8 sources summed", runJuceGraph);
    return true;
}();
} // namespace
