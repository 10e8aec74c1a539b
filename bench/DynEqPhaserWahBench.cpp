// The Dyn EQ, Phaser and Wah nodes beside LV2 counterparts, in ns per sample: 48 kHz,
// stereo, 512-sample blocks of noise, flush-to-zero on, rest column parameters. The Dyn EQ
// gets a noise key at -20 dBFS into its SC input.

#include "BenchSupport.h"

#include "dsp/DynEq.h"
#include "dsp/Phaser.h"
#include "dsp/Wah.h"
#include "engine/NodeParams.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <utility>
#include <vector>

namespace
{
using namespace korvel::bench;

// The key: noise of its own at -20 dBFS peak.
const Noise<>& keyNoise()
{
    static const Noise<> n (0.1f, kNoiseSeed + 1);
    return n;
}

template <size_t N>
std::array<float, N> restOf (const korvel::graph::ParamRow (&table)[N])
{
    std::array<float, N> p {};
    for (size_t i = 0; i < N; ++i)
        p[i] = table[i].rest;
    return p;
}

/** Runs one of our effects on the noise; with a key the Dyn EQ hears the key noise, and
    moveFreq gives point 1 a new Freq every block. */
template <typename Effect, size_t N>
void runOurs (benchmark::State& state, std::array<float, N> params, bool key, bool moveFreq = false)
{
    juce::ScopedNoDenormals noDenormals;
    Effect fx;
    fx.prepare (kRate, kBlock);
    const korvel::Transport t;
    std::array<float, kBlock> l {}, r {};
    const float* keyL = key ? keyNoise().left.data() : nullptr;
    const float* keyR = key ? keyNoise().right.data() : nullptr;
    int block = 0;
    for (auto _ : state)
    {
        l = noise().left;
        r = noise().right;
        if (moveFreq)
            params[1] = 300.0f + (float) ((block * 53) % 700);
        fx.process (l.data(), r.data(), kBlock, keyL, keyR, t, params.data());
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        ++block;
    }
    perSample (state);
}

using korvel::graph::dsp::DynEq;
using korvel::graph::dsp::Phaser;
using korvel::graph::dsp::Wah;
namespace detail = korvel::graph::detail;

const bool registered = []
{
    using benchmark::RegisterBenchmark;
    using benchmark::State;

    RegisterBenchmark ("DynEq/ours/steady", [] (State& s) { runOurs<DynEq> (s, restOf (detail::dyneq), true); });
    RegisterBenchmark ("DynEq/ours/moving freq", [] (State& s)
    {
        runOurs<DynEq> (s, restOf (detail::dyneq), true, true);
    });
    // A static EQ, the nearest in Debian's LV2 set: four parametric sections, shelves and filters off.
    RegisterBenchmark ("DynEq/x42 fil4 four sections", [] (State& s)
    {
        runLv2 (s, "http://gareus.org/oss/lv2/fil4#stereo",
                { { "enable", 1.0f }, { "HighPass", 0.0f }, { "LowPass", 0.0f }, { "LSsec", 0.0f }, { "HSsec", 0.0f },
                  { "sec1", 1.0f }, { "gain1", 3.0f }, { "sec2", 1.0f }, { "gain2", -3.0f },
                  { "sec3", 1.0f }, { "gain3", 4.0f }, { "sec4", 1.0f }, { "gain4", -4.0f } });
    });

    RegisterBenchmark ("Phaser/ours/default", [] (State& s) { runOurs<Phaser> (s, restOf (detail::phaser), false); });
    RegisterBenchmark ("Phaser/mda ThruZero (nearest modulation effect, not a phaser)", [] (State& s)
    {
        runLv2 (s, "http://drobilla.net/plugins/mda/ThruZero", {});
    });

    RegisterBenchmark ("Wah/ours/default", [] (State& s) { runOurs<Wah> (s, restOf (detail::wah), false); });
    RegisterBenchmark ("Wah/ours/LFO depth 0.5", [] (State& s)
    {
        auto p = restOf (detail::wah);
        p[2] = 0.5f;
        runOurs<Wah> (s, p, false);
    });
    RegisterBenchmark ("Wah/mda RezFilter", [] (State& s)
    {
        runLv2 (s, "http://drobilla.net/plugins/mda/RezFilter", {});
    });
    return true;
}();
} // namespace
