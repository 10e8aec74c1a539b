// Built-in graph effects beside LV2 counterparts, in ns per sample: 48 kHz, stereo,
// 512-sample blocks of noise, flush-to-zero on. Parameters are the rest values of a node
// the user adds, so every effect does its full work.

#include "BenchSupport.h"

#include "dsp/Delay.h"
#include "dsp/Gate.h"
#include "dsp/Saturator.h"
#include "dsp/Vowel.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <functional>
#include <vector>

namespace
{
using namespace korvel::bench;

/** Runs one of our effects; tweak may change the parameters before each block. */
template <typename Effect, size_t N>
void runOurs (benchmark::State& state, std::array<float, N> params, bool playing,
              std::function<void (std::array<float, N>&, int)> tweak = {})
{
    // Decaying tails can sink into denormal floats, which some CPUs process far more slowly;
    // flushing them keeps the timing even.
    juce::ScopedNoDenormals noDenormals;
    Effect fx;
    fx.prepare (kRate, kBlock);
    korvel::Transport t;
    t.sampleRate = kRate;
    t.bpm = 120.0;
    t.playing = playing;
    std::array<float, kBlock> l {}, r {};
    int block = 0;
    for (auto _ : state)
    {
        // process works in place on l and r, so the noise is copied in again before each block;
        // otherwise the effect would be fed its own output. The copy is part of the measured time.
        l = noise().left;
        r = noise().right;
        // An empty std::function tests false, so rows without a tweak keep fixed parameters. What
        // a tweak writes stays in params until it is overwritten.
        if (tweak)
            tweak (params, block);
        fx.process (l.data(), r.data(), kBlock, nullptr, nullptr, t, params.data());
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        // Advances the position by one block in quarter notes: 512 * 120 / (60 * 48000) = 0.0213,
        // so a beat lasts 46.875 blocks.
        t.ppq += kBlock * t.bpm / (60.0 * kRate);
        ++block;
    }
    perSample (state);
}

using korvel::graph::dsp::Delay;
using korvel::graph::dsp::Gate;
using korvel::graph::dsp::Saturator;
using korvel::graph::dsp::Vowel;

// Rest columns of the node tables.
const std::array<float, 5> gateRest { 1.0f, 12.0f, 2.0f, 30.0f, 48059.0f };
const std::array<float, 12> vowelRest { 1.0f, 0.5f, 6.0f, 0.0f, 0, 1, 2, 3, 4, 3, 2, 1 };
const std::array<float, 6> delayRest { 1.0f, 6.0f, 375.0f, 0.35f, 6000.0f, 0.35f };

std::array<float, 5> saturatorAt (int mode)
{
    // Only slot 0 varies, so the four Saturator rows differ in nothing but the mode.
    return { (float) mode, 0.4f, 0.0f, 1.0f, 0.0f };
}

// Initialising this constant registers the rows before main runs; the lambdas run later, when the
// benchmarks do.
const bool registered = []
{
    using benchmark::RegisterBenchmark;
    using benchmark::State;

    RegisterBenchmark ("Gate/ours/playing", [] (State& s) { runOurs<Gate> (s, gateRest, true); });

    RegisterBenchmark ("Vowel/ours/loop playing", [] (State& s) { runOurs<Vowel> (s, vowelRest, true); });
    RegisterBenchmark ("Vowel/ours/resting", [] (State& s)
    {
        auto p = vowelRest;
        p[0] = 0.0f;
        runOurs<Vowel> (s, p, true);
    });

    RegisterBenchmark ("Delay/ours/sync", [] (State& s) { runOurs<Delay> (s, delayRest, true); });
    RegisterBenchmark ("Delay/ours/ms glide", [] (State& s)
    {
        auto p = delayRest;
        p[0] = 0.0f;
        // The std::function is spelled out because N cannot be deduced from a bare lambda; its 6
        // has to match the size of delayRest.
        runOurs<Delay> (s, p, true, std::function<void (std::array<float, 6>&, int)> ([] (auto& q, int block)
        {
            // Runs from 200 to 799: block 1 gives 237, block 17 gives 200 + 629 % 600 = 229. As 37
            // and 600 share no factor, all 600 values come up before one repeats.
            q[2] = 200.0f + (float) ((block * 37) % 600); // a new time every block keeps it gliding
        }));
    });
    RegisterBenchmark ("Delay/ours/resting", [] (State& s)
    {
        auto p = delayRest;
        p[5] = 0.0f;
        runOurs<Delay> (s, p, true);
    });
    RegisterBenchmark ("Delay/mda Delay", [] (State& s)
    {
        // Both controls carry the same 0.35 as slots 3 and 5 of delayRest.
        runLv2 (s, "http://drobilla.net/plugins/mda/Delay", { { "feedback", 0.35f }, { "fx_mix", 0.35f } });
    });

    static const char* modes[] = { "Tape", "Tube", "Fuzz", "Clip" };
    // mode is captured by value, since the lambda runs after this loop has ended.
    for (int mode = 0; mode < 4; ++mode)
        RegisterBenchmark ((std::string ("Saturator/ours/") + modes[mode]).c_str(),
                           [mode] (State& s) { runOurs<Saturator> (s, saturatorAt (mode), false); });
    RegisterBenchmark ("Saturator/mda Overdrive", [] (State& s)
    {
        runLv2 (s, "http://drobilla.net/plugins/mda/Overdrive", { { "drive", 0.4f } });
    });
    return true;
}();
} // namespace
