// The reverb engine and node in ns per stereo sample (48 kHz, 512-sample blocks of noise,
// flush-to-zero on), their silent tails after 30 s (which must cost what a fed block costs),
// the blocks that clear the engine, and the Dragonfly reverbs beside them.

#include "Lv2Runner.h"

#include "dsp/Reverb.h"
#include "dsp/ReverbEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <random>
#include <string>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct NoiseBlock
{
    NoiseBlock()
    {
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        for (auto* ch : { &left, &right })
            for (auto& s : *ch)
                s = dist (rng);
    }
    std::array<float, kBlock> left {}, right {};
};

const NoiseBlock& noise()
{
    static const NoiseBlock n;
    return n;
}

void perSample (benchmark::State& state)
{
    state.counters["per_sample"] = benchmark::Counter (kBlock, benchmark::Counter::kIsIterationInvariantRate
                                                                   | benchmark::Counter::kInvert);
}

TesselSpace::ReverbSettings restSettings (int voicing)
{
    TesselSpace::ReverbSettings s;
    s.voicing = voicing;
    s.size = 0.6f;
    s.preDelayMs = 20.0f;
    s.erOffset = voicing <= 7 ? 0.25f : 0.0f;
    return s;
}

std::array<float, 6> nodeParams (int voicing, float mix)
{
    return { (float) voicing, 0.6f, 0.5f, 0.5f, 20.0f, mix };
}

void engineTick (benchmark::State& state, int voicing, bool silentTail)
{
    juce::ScopedNoDenormals noDenormals;
    auto engine = std::make_unique<TesselSpace::Reverb>();
    engine->prepare ((float) kRate);
    engine->set (restSettings (voicing), true);
    float l, r;
    for (int n = 0; n < (int) kRate; ++n)
        engine->tick (noise().left[(size_t) (n % kBlock)], noise().right[(size_t) (n % kBlock)], l, r);
    if (silentTail)
        for (int n = 0; n < 30 * (int) kRate; ++n)
            engine->tick (0.0f, 0.0f, l, r);

    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
        {
            const float x = silentTail ? 0.0f : noise().left[(size_t) i];
            const float y = silentTail ? 0.0f : noise().right[(size_t) i];
            engine->tick (x, y, l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    perSample (state);
}

void nodeProcess (benchmark::State& state, int voicing, float mix, bool silentTail)
{
    juce::ScopedNoDenormals noDenormals;
    auto node = std::make_unique<korvel::graph::dsp::Reverb>();
    node->prepare (kRate, kBlock);
    const auto params = nodeParams (voicing, mix);
    korvel::Transport t {};
    std::array<float, kBlock> l {}, r {};
    for (int b = 0; b < (int) kRate / kBlock; ++b)
    {
        l = noise().left;
        r = noise().right;
        node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, params.data());
    }
    if (silentTail)
        for (int b = 0; b < 30 * (int) kRate / kBlock; ++b)
        {
            l.fill (0.0f);
            r.fill (0.0f);
            node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, params.data());
        }

    for (auto _ : state)
    {
        if (silentTail)
        {
            l.fill (0.0f);
            r.fill (0.0f);
        }
        else
        {
            l = noise().left;
            r = noise().right;
        }
        node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, params.data());
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    perSample (state);
}

// One block that does the clearing: a voicing switch (Plate to Hall) or the entry into rest.
void clearingBlock (benchmark::State& state, bool rest)
{
    juce::ScopedNoDenormals noDenormals;
    auto node = std::make_unique<korvel::graph::dsp::Reverb>();
    node->prepare (kRate, kBlock);
    korvel::Transport t {};
    std::array<float, kBlock> l {}, r {};
    for (auto _ : state)
    {
        state.PauseTiming();
        node->prepare (kRate, kBlock);
        auto p = nodeParams (8, 1.0f);
        for (int b = 0; b < 8; ++b)
        {
            l = noise().left;
            r = noise().right;
            node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, p.data());
        }
        if (rest)
        {
            p[5] = 0.0f;
            node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, p.data()); // fades out
        }
        else
        {
            p[0] = 0.0f;
            node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, p.data()); // the fade starts
            for (int b = 0; b < 3; ++b)
                node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, p.data());
            // The fade closes after 1990 samples: inside the fifth block from the change.
        }
        state.ResumeTiming();
        node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, p.data());
        benchmark::DoNotOptimize (l.data());
    }
}

void dragonfly (benchmark::State& state, const char* uri)
{
    juce::ScopedNoDenormals noDenormals;
    korvel::bench::Lv2Runner plugin (uri, kRate, kBlock);
    if (! plugin.ok())
    {
        state.SkipWithError (plugin.error().c_str());
        return;
    }
    std::array<float, kBlock> l {}, r {};
    const float* ins[2] = { noise().left.data(), noise().right.data() };
    float* outs[2] = { l.data(), r.data() };
    for (auto _ : state)
    {
        plugin.run (ins, 2, outs, 2, kBlock);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    perSample (state);
}

const bool registered = []
{
    using benchmark::RegisterBenchmark;
    using benchmark::State;

    for (int v : { 0, 5 })
    {
        const std::string name = korvel::reverbVoicingName (v);
        RegisterBenchmark (("ReverbEngine/" + name + "/fed").c_str(), [v] (State& s) { engineTick (s, v, false); });
        RegisterBenchmark (("ReverbEngine/" + name + "/30 s tail").c_str(), [v] (State& s) { engineTick (s, v, true); });
    }

    for (int v = 0; v < 9; ++v)
    {
        const std::string name = korvel::reverbVoicingName (v);
        RegisterBenchmark (("ReverbNode/" + name + "/mix 0.3").c_str(), [v] (State& s) { nodeProcess (s, v, 0.3f, false); });
        RegisterBenchmark (("ReverbNode/" + name + "/mix 1").c_str(), [v] (State& s) { nodeProcess (s, v, 1.0f, false); });
        RegisterBenchmark (("ReverbNode/" + name + "/30 s tail").c_str(), [v] (State& s) { nodeProcess (s, v, 1.0f, true); });
    }
    RegisterBenchmark ("ReverbNode/mix 0 at rest", [] (State& s) { nodeProcess (s, 1, 0.0f, false); });
    RegisterBenchmark ("ReverbNode/switch block", [] (State& s) { clearingBlock (s, false); })->Unit (benchmark::kMicrosecond);
    RegisterBenchmark ("ReverbNode/rest entry block", [] (State& s) { clearingBlock (s, true); })->Unit (benchmark::kMicrosecond);

    RegisterBenchmark ("Dragonfly/Plate", [] (State& s) { dragonfly (s, "urn:dragonfly:plate"); });
    RegisterBenchmark ("Dragonfly/Room", [] (State& s) { dragonfly (s, "urn:dragonfly:room"); });
    RegisterBenchmark ("Dragonfly/Hall", [] (State& s) { dragonfly (s, "urn:dragonfly:hall"); });
    return true;
}();
} // namespace
