// The filter families and the Filter node, in ns per sample: 48 kHz, flush-to-zero on.
// The families run mono with setParams every 16 samples on a moving cutoff; the node runs
// stereo 512-sample blocks of noise. Two LV2 filters run on the same buffers, and the last
// benchmark reports the node's time as a ratio to theirs.

#include "BenchSupport.h"

#include "dsp/ClassicFilter.h"
#include "dsp/Filter.h"
#include "dsp/FilterTypes.h"
#include "dsp/ModelFilter.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using namespace korvel::bench;

// A cutoff that sweeps 100 Hz .. 10 kHz over about a second, one value per 16 samples.
float movingCutoff (int update)
{
    // 3000 updates of 16 samples are 48000 samples, one second at kRate.
    const float phase = float (update % 3000) / 3000.0f;
    // The exponent climbs from 0 to 1 and falls back, so the sweep moves evenly in octaves: phase
    // 0.25 gives 100 * 10 = 1000 Hz, 0.5 gives 10000 Hz and 0.75 is back at 1000 Hz.
    return 100.0f * std::pow (100.0f, phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase);
}

// Expects f prepared and reset by the caller. The setter is a callable because the two families
// take different numbers of arguments.
template <typename Family, typename SetParams>
void runFamily (benchmark::State& state, Family& f, SetParams setParams)
{
    juce::ScopedNoDenormals noDenormals;
    std::array<float, kBlock> out {};
    // Kept outside the timed loop so the sweep carries on across blocks: each block uses 32
    // updates, and a full sweep takes 93.75 blocks.
    int update = 0;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        // kBlock has to be a multiple of 16, or the inner loop would run past the end of out. The
        // cutoff calculation and setParams count towards the time.
        for (int i = 0; i < kBlock; i += 16)
        {
            setParams (f, movingCutoff (update++));
            for (int j = i; j < i + 16; ++j)
                out[(size_t) j] = f.process (noise().left[(size_t) j]);
        }
        benchmark::DoNotOptimize (out.data());
    }
    // Here a sample is one channel's, while a node row's sample is a stereo pair; keep that in
    // mind when comparing the two.
    perSample (state, {}, start);
}

// Cutoff 1500, Resonance 0.35 and the other rest values of a node the user adds.
std::array<float, 9> nodeRest (int type)
{
    return { (float) type, 1500.0f, 0.35f, 0.0f, 5.0f, 300.0f, 0.0f, 250.0f, 0.0f };
}

void runNode (benchmark::State& state, std::array<float, 9> params, bool notes, const std::string& key)
{
    juce::ScopedNoDenormals noDenormals;
    korvel::graph::dsp::Filter node;
    node.prepare (kRate, kBlock);
    juce::MidiBuffer midi;
    // Reserves room up front, so adding the two short events does not allocate inside the timed
    // loop.
    midi.ensureSize (256);
    // The node gets its notes through this pointer, not through process, so the buffer must stay
    // alive while blocks are run.
    node.midi = &midi;
    const korvel::Transport transport;
    std::array<float, kBlock> l {}, r {};
    int block = 0;
    const auto start = Clock::now();
    for (auto _ : state)
    {
        // Without the clear, each block's events would pile up on those of the blocks before.
        midi.clear();
        if (notes)
        {
            // Note 60 starts at sample 0 and ends at sample 256, so every block holds both a start
            // and a release.
            const juce::uint8 on[3] = { 0x90, 60, 100 };
            const juce::uint8 off[3] = { 0x80, 60, 0 };
            midi.addEvent (on, 3, 0);
            midi.addEvent (off, 3, kBlock / 2);
        }
        l = noise().left;
        r = noise().right;
        node.process (l.data(), r.data(), kBlock, nullptr, nullptr, transport, params.data());
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        ++block;
    }
    // The library may call this function several times while it settles on an iteration count;
    // each call overwrites the key, so the last one's figure stands. An empty key records nothing.
    perSample (state, key, start);
}

void reportRatios (benchmark::State& state)
{
    // The library expects every benchmark to go through its loop, even one that only reports
    // figures.
    for (auto _ : state)
        benchmark::DoNotOptimize (measured().size());
    // The heavy case is the mean of its four types.
    double heavy = 0.0;
    // Ratios of 0.8, 1.0, 1.2 and 1.4 give 1.1. If "rez" was not measured, each ratio is -1 and so
    // is the mean.
    for (const char* key : { "heavy 2", "heavy 24", "heavy 34", "heavy 37" })
        heavy += 0.25 * measuredRatio (key, "rez");
    const double lp12 = measuredRatio ("lp12", "fil4");
    state.counters["heavy_to_RezFilter"] = heavy;
    state.counters["LP12_to_fil4"] = lp12;
    // Repetitions enter this function again: the counters are set each time, the text is printed
    // once.
    static bool printed = false;
    if (! printed)
    {
        printed = true;
        std::printf ("Filter node heavy case / mda RezFilter: %.3f\nFilter node LP 12 / x42 fil4 low-pass: %.3f\n",
                     heavy, lp12);
    }
}

const bool registered = []
{
    using benchmark::RegisterBenchmark;
    using benchmark::State;

    // Kinds count from 0 but their names start at index 1, so kind 0 is labelled with
    // filterTypeName (1); the models below start at index 18 in the same way.
    for (int kind = 0; kind < flt::Filter::numKinds; ++kind)
        RegisterBenchmark ((std::string ("Filter/classic/") + korvel::filterTypeName (kind + 1)).c_str(),
                           [kind] (State& s)
                           {
                               // Built inside the lambda, so each run starts from a fresh filter
                               // and no state leaks from one run into the next.
                               flt::Filter f;
                               f.prepare ((float) kRate);
                               f.kind = kind;
                               f.reset();
                               runFamily (s, f, [] (flt::Filter& g, float hz) { g.setParams (hz, 0.5f); });
                           });
    for (int mode = 0; mode < kfl::Model::numModes; ++mode)
        RegisterBenchmark ((std::string ("Filter/model/") + korvel::filterTypeName (mode + 18)).c_str(),
                           [mode] (State& s)
                           {
                               kfl::Model m;
                               m.prepare ((float) kRate);
                               m.mode = mode;
                               m.reset();
                               runFamily (s, m, [] (kfl::Model& g, float hz) { g.setParams (hz, 0.5f, 0.5f); });
                           });

    // Only type 1 passes a key, the "lp12" that reportRatios looks up.
    for (int type = 0; type < korvel::numFilterTypes; ++type)
        RegisterBenchmark ((std::string ("Filter/node/") + korvel::filterTypeName (type)).c_str(),
                           [type] (State& s) { runNode (s, nodeRest (type), false, type == 1 ? "lp12" : ""); });

    // Env +4, a note each block and Drive 1, over the heavier types.
    for (int type : { 2, 24, 34, 37 })
        RegisterBenchmark ((std::string ("Filter/node heavy/") + korvel::filterTypeName (type)).c_str(),
                           [type] (State& s)
                           {
                               auto p = nodeRest (type);
                               p[3] = 4.0f;
                               p[8] = 1.0f;
                               static const std::string keys[] = { "heavy 2", "heavy 24", "heavy 34", "heavy 37" };
                               // Picks the key by type, for example 34 gives keys[2], "heavy 34".
                               // A type added to the loop needs its own key and branch here, and
                               // the same key in reportRatios, where the weight of 0.25 assumes
                               // four.
                               const int k = type == 2 ? 0 : type == 24 ? 1 : type == 34 ? 2 : 3;
                               runNode (s, p, true, keys[k]);
                           });

    RegisterBenchmark ("Filter/mda RezFilter", [] (State& s)
    {
        runLv2 (s, "http://drobilla.net/plugins/mda/RezFilter", {}, "rez");
    });
    RegisterBenchmark ("Filter/x42 fil4 low-pass", [] (State& s)
    {
        // The low-pass sits at 1500, the cutoff in nodeRest, and the other sections are switched
        // off so that only the low-pass is compared.
        runLv2 (s, "http://gareus.org/oss/lv2/fil4#stereo",
                { { "LowPass", 1.0f }, { "LPfreq", 1500.0f }, { "HighPass", 0.0f }, { "LSsec", 0.0f },
                  { "sec1", 0.0f }, { "sec2", 0.0f }, { "sec3", 0.0f }, { "sec4", 0.0f }, { "HSsec", 0.0f } },
                "fil4");
    });
    // Registered last because benchmarks run in registration order by default, and the ratios need
    // the figures the rows above leave in measured().
    RegisterBenchmark ("Filter/ratios", reportRatios)->Iterations (1);
    return true;
}();
} // namespace
