// Every built-in graph effect and master effect at two settings, in ns per stereo sample
// (48 kHz, 512-sample blocks of noise, flush-to-zero on), for the side-by-side table that
// scripts/bench prints against the LV2 rows of the same run:
// - "init": the values a node takes when the user adds it; a master insert's first values;
// - "heavy": the settings that make the effect do the most work per sample.
// Graph effects run as the render runs them: made by the node factory, with the node's MIDI
// and, for the Dyn EQ, a key. Master effects run as the only insert through processMaster.

#include "BenchSupport.h"
#include "MasterRun.h"

#include "engine/Engine.h"
#include "engine/NodeDspFactory.h"
#include "engine/NodeParams.h"
#include "rack/Rack.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace korvel::bench;
namespace graph = korvel::graph;
namespace inserts = korvel::inserts;

using Params = std::array<float, graph::kNumNodeParams>;
using Overrides = std::vector<std::pair<int, float>>;
/** Changes the parameters before a block; for settings that keep an effect gliding. */
using Move = std::function<void (Params&, int block)>;

Params paramsOf (int type, const Overrides& overrides)
{
    Params p {};
    for (int i = 0; i < graph::builtInCount (type); ++i)
        p[(size_t) i] = graph::builtInParam (type, i)->rest;
    for (auto [index, value] : overrides)
        p[(size_t) index] = value;
    return p;
}

struct NodeCase
{
    const char* name;
    int type;
    Overrides heavy;
    Move move;          // heavy only
    bool notes = false; // heavy only: a note-on and note-off in every block
};

// The key of the Dyn EQ: noise of its own, at -20 dBFS peak at init and at full scale when heavy.
const Noise<>& keyNoise (bool loud)
{
    static const Noise<> quiet (0.1f, kNoiseSeed + 1), full (1.0f, kNoiseSeed + 1);
    return loud ? full : quiet;
}

void runNode (benchmark::State& state, const NodeCase& c, bool heavy)
{
    juce::ScopedNoDenormals noDenormals;
    auto fx = graph::makeNodeDsp (c.type);
    if (fx == nullptr)
    {
        state.SkipWithError ("no built-in effect for this type");
        return;
    }
    fx->prepare (kRate, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (256);
    fx->midi = &midi;
    auto params = paramsOf (c.type, heavy ? c.heavy : Overrides {});
    const bool keyed = c.type == graph::dyneq;
    const auto& key = keyNoise (heavy);

    korvel::Transport t;
    t.sampleRate = kRate;
    t.bpm = 120.0;
    t.playing = true;
    std::array<float, kBlock> l {}, r {};
    int block = 0;
    for (auto _ : state)
    {
        midi.clear();
        if (heavy && c.notes)
        {
            const juce::uint8 on[3] = { 0x90, 60, 100 }, off[3] = { 0x80, 60, 0 };
            midi.addEvent (on, 3, 0);
            midi.addEvent (off, 3, kBlock / 2);
            fx->noteOn();
        }
        if (heavy && c.move)
            c.move (params, block);
        l = noise().left;
        r = noise().right;
        fx->process (l.data(), r.data(), kBlock, keyed ? key.left.data() : nullptr, keyed ? key.right.data() : nullptr,
                     t, params.data());
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        t.ppq += kBlock * t.bpm / (60.0 * kRate);
        ++block;
    }
    perSample (state);
}

struct InsertCase
{
    const char* name;
    int kind;
    Overrides heavy; // in the insert's own units, as its knobs show them
};

void runInsert (benchmark::State& state, const InsertCase& c, bool heavy)
{
    juce::ScopedNoDenormals noDenormals;
    auto engine = std::make_unique<korvel::Engine>();
    engine->mixBus.setSize (2, kBlock);
    engine->rack.clearInserts();
    auto* insert = engine->rack.find (engine->rack.addBuiltIn (c.kind));
    if (insert == nullptr)
    {
        state.SkipWithError ("the rack took no insert");
        return;
    }
    if (heavy)
        for (auto [index, value] : c.heavy)
            insert->fx->params[(size_t) index].store (value);

    playMaster (state, *engine);
    perSample (state);
}

const std::vector<NodeCase>& nodeCases()
{
    // Indexes are rows of the node tables.
    static const std::vector<NodeCase> cases {
        { "Gate", graph::gate, { { 0, 1.0f }, { 1, 15.0f }, { 2, 0.5f }, { 3, 1.0f }, { 4, 43690.0f } }, {}, false }, // every other step
        { "Vowel", graph::vowel, { { 0, 1.0f }, { 1, 1.0f }, { 2, 12.0f } }, {}, false },
        { "Filter", graph::filter, { { 0, 37.0f }, { 2, 0.9f }, { 3, 4.0f }, { 8, 1.0f } }, {}, true }, // Rave 24, Env +4, Drive 1
        { "Delay", graph::delay, { { 0, 0.0f }, { 3, 0.95f }, { 4, 18000.0f }, { 5, 1.0f } },
          [] (Params& p, int block) { p[2] = 200.0f + (float) ((block * 37) % 600); }, false }, // a new time each block: always gliding
        // Fuzz on a drive gliding inside the curved part of its shaper (at full drive most
        // samples land in the clipped part, which is cheaper), blended with the dry signal.
        { "Saturator", graph::saturator, { { 0, 2.0f }, { 2, 1.0f }, { 3, 0.5f } },
          [] (Params& p, int block) { p[1] = 0.3f + 0.1f * (float) (block % 4); }, false },
        { "Reverb", graph::reverb, { { 0, 7.0f }, { 1, 1.0f }, { 2, 1.0f }, { 3, 0.0f }, { 4, 250.0f }, { 5, 1.0f } }, {}, false }, // Shimmer: the network and a pitch shifter
        { "DynEq", graph::dyneq,
          { { 6, 10.0f }, { 15, 10.0f }, { 24, 10.0f }, { 33, 10.0f }, { 5, -70.0f }, { 14, -70.0f }, { 23, -70.0f }, { 32, -70.0f },
            { 7, 1.0f }, { 16, 1.0f }, { 25, 1.0f }, { 34, 1.0f } },
          [] (Params& p, int block) { p[1] = 300.0f + (float) ((block * 53) % 700); }, false }, // point 1 moving: recomputed each block
        { "Phaser", graph::phaser, { { 0, 4.0f }, { 1, 1.0f }, { 2, 0.9f }, { 3, 0.5f } }, {}, false },
        { "Wah", graph::wah, { { 0, 1.0f }, { 1, 8.0f }, { 2, 1.0f }, { 3, 1500.0f }, { 4, 1.0f }, { 5, 0.5f } }, {}, false },
    };
    return cases;
}

const std::vector<InsertCase>& insertCases()
{
    static const std::vector<InsertCase> cases {
        { "MasterDrive", inserts::drive, { { 0, 24.0f }, { 1, 100.0f }, { 2, 50.0f }, { 3, -6.0f } } },
        { "MasterWidth", inserts::width, { { 0, 200.0f }, { 1, 500.0f } } },
        { "MasterLimiter", inserts::limiter, { { 0, 24.0f }, { 1, -12.0f }, { 2, 10.0f } } },
        { "MasterWah", inserts::wah, { { 0, 100.0f }, { 1, 8.0f }, { 2, 100.0f }, { 3, 1500.0f }, { 4, 100.0f }, { 5, 50.0f } } },
        { "MasterPhaser", inserts::phaser, { { 0, 4.0f }, { 1, 100.0f }, { 2, 100.0f }, { 3, 50.0f } } },
    };
    return cases;
}

const bool registered = []
{
    using benchmark::RegisterBenchmark;
    using benchmark::State;

    for (const auto& c : nodeCases())
        for (const bool heavy : { false, true })
            RegisterBenchmark ((std::string (c.name) + (heavy ? "/ours/heavy" : "/ours/init")).c_str(),
                               [&c, heavy] (State& s) { runNode (s, c, heavy); });
    for (const auto& c : insertCases())
        for (const bool heavy : { false, true })
            RegisterBenchmark ((std::string (c.name) + (heavy ? "/ours/heavy" : "/ours/init")).c_str(),
                               [&c, heavy] (State& s) { runInsert (s, c, heavy); });

    // The nearest LV2 kind to a tempo gate: an LFO on the level of each side.
    RegisterBenchmark ("Gate/mda RoundPan (nearest kind)", [] (State& s)
    {
        runLv2 (s, "http://drobilla.net/plugins/mda/RoundPan", {});
    });
    return true;
}();
} // namespace
