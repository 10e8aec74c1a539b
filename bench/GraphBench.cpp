// Graph::gather in ns per stereo sample: 48 kHz, 512-sample segments, 1, 4 or 8 feeds of
// noise into one node, each feed straight or through its own compensation line. And
// Graph::makePlan in microseconds for a full graph with feedback and sidechain wires.

#include "BenchSupport.h"

#include "FullGraph.h"
#include "engine/Graph.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <random>
#include <string>
#include <vector>

namespace
{
using korvel::bench::kBlock;

void BM_Gather (benchmark::State& state)
{
    using namespace korvel::graph;
    juce::ScopedNoDenormals noDenormals;

    const int numFeeds = (int) state.range (0);
    const bool lines = state.range (1) != 0;

    Graph g; // 48 kHz, 512-sample segments: addNode prepares every node for them
    g.clear();
    auto* dst = g.nodes[0].get();

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<Graph::Feed> feeds;
    for (int i = 0; i < numFeeds; ++i)
    {
        auto* src = g.addNode (filter, { 40.0f + 260.0f * (float) i, 220.0f }, true);
        if (src == nullptr)
        {
            state.SkipWithError ("addNode refused");
            return;
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int s = 0; s < kBlock; ++s)
                src->out.setSample (ch, s, dist (rng));

        int delay = -1;
        if (lines)
        {
            // Unequal lengths, none a multiple of the segment, as plug-in latencies give them.
            delay = (int) g.plan.delays.size();
            g.plan.delays.emplace_back (37 + 211 * i);
        }
        feeds.push_back ({ src, 0, delay });
    }

    for (auto _ : state)
    {
        g.gather (feeds, *dst, kBlock);
        benchmark::DoNotOptimize (dst->in.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    korvel::bench::perSample (state);
}
} // namespace

BENCHMARK (BM_Gather)
    ->ArgNames ({ "feeds", "line" })
    ->ArgsProduct ({ { 1, 4, 8 }, { 0, 1 } });

namespace
{
void BM_MakePlan (benchmark::State& state)
{
    korvel::graph::Graph g;
    if (const auto error = korvel::bench::fullGraph (g); ! error.empty())
    {
        state.SkipWithError (error.c_str());
        return;
    }
    const auto nodes = g.nodePointers();
    if (g.plan.steps.size() != nodes.size() || g.plan.feedbacks.size() != 3)
    {
        state.SkipWithError ("the plan leaves nodes out");
        return;
    }
    for (auto _ : state)
    {
        auto plan = korvel::graph::Graph::makePlan (nodes, g.wires);
        benchmark::DoNotOptimize (plan.steps.data());
    }
    state.counters["wires"] = (double) g.wires.size();
}
} // namespace

BENCHMARK (BM_MakePlan)->Unit (benchmark::kMicrosecond);
