#pragma once

// What the per-sample benchmarks share: the rate and block, one fixed block of noise, the
// per_sample counter, the ns-per-sample figures the ratio rows read, and an LV2 row.

#include "Lv2Runner.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace korvel::bench
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr unsigned kNoiseSeed = 11;

using Clock = std::chrono::steady_clock;

/** A stereo block of uniform noise within +-peak, the same on every run. */
template <int Block = kBlock>
struct Noise
{
    explicit Noise (float peak = 0.5f, unsigned seed = kNoiseSeed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-peak, peak);
        for (auto* ch : { &left, &right })
            for (auto& s : *ch)
                s = dist (rng);
    }
    std::array<float, Block> left {}, right {};
};

/** The noise every row plays, made once. */
template <int Block = kBlock>
const Noise<Block>& noise()
{
    static const Noise<Block> n;
    return n;
}

/** ns per sample of the rows the ratio rows need, by key, measured by their own clock. */
inline std::map<std::string, double>& measured()
{
    static std::map<std::string, double> m;
    return m;
}

/** ours : theirs in time per sample; -1 when a row did not run (filtered out or skipped). */
inline double measuredRatio (const std::string& ours, const std::string& theirs)
{
    const auto& m = measured();
    const auto a = m.find (ours), b = m.find (theirs);
    return a != m.end() && b != m.end() && b->second > 0.0 ? a->second / b->second : -1.0;
}

/** Sets the per_sample counter for block samples an iteration; with a key, also records the
    ns per sample since start in measured(). */
inline void perSample (benchmark::State& state, const std::string& key = {}, Clock::time_point start = {},
                       int block = kBlock)
{
    state.counters["per_sample"] = benchmark::Counter (block, benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
    if (! key.empty() && state.iterations() > 0)
        measured()[key] = std::chrono::duration<double, std::nano> (Clock::now() - start).count()
                          / (double (state.iterations()) * block);
}

using Controls = std::vector<std::pair<const char*, float>>;

/** The LV2 plug-in at uri, its controls set, run on the noise block after block; a key
    records its time for the ratio rows. */
template <int Block = kBlock>
void runLv2 (benchmark::State& state, const std::string& uri, const Controls& controls, const std::string& key = {})
{
    juce::ScopedNoDenormals noDenormals;
    Lv2Runner plugin (uri, kRate, Block);
    if (! plugin.ok())
    {
        state.SkipWithError (plugin.error().c_str());
        return;
    }
    for (const auto& [symbol, value] : controls)
        plugin.setControl (symbol, value);
    std::array<float, Block> l {}, r {};
    const float* ins[2] = { noise<Block>().left.data(), noise<Block>().right.data() };
    float* outs[2] = { l.data(), r.data() };
    const auto start = Clock::now();
    for (auto _ : state)
    {
        plugin.run (ins, 2, outs, 2, Block);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    perSample (state, key, start, Block);
}
} // namespace korvel::bench
