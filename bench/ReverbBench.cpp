// The reverb engine and node in ns per stereo sample (48 kHz, 512-sample blocks of noise,
// flush-to-zero on), their silent tails after 30 s (which must cost what a fed block costs),
// the blocks that clear the engine, and the Dragonfly reverbs beside them (found by name,
// hosted through lilv at default controls), with the ratios of ours to theirs.

#include "BenchSupport.h"

#include "dsp/Reverb.h"
#include "dsp/ReverbEngine.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace
{
using namespace korvel::bench;

// Size and pre-delay match the values in nodeParams, so the bare engine and the node are timed at
// comparable settings. Voicings 0 to 7 get an erOffset of 0.25 and voicing 8 gets 0.
TesselSpace::ReverbSettings restSettings (int voicing)
{
    TesselSpace::ReverbSettings s;
    s.voicing = voicing;
    s.size = 0.6f;
    s.preDelayMs = 20.0f;
    s.erOffset = voicing <= 7 ? 0.25f : 0.0f;
    return s;
}

// The node reads its parameters by position, so this order must hold: clearingBlock rewrites index
// 0 (the voicing) and index 5 (the mix) in place. The voicing travels as a float like the rest.
std::array<float, 6> nodeParams (int voicing, float mix)
{
    return { (float) voicing, 0.6f, 0.5f, 0.5f, 20.0f, mix };
}

// Times the engine without its node, one tick per sample. One benchmark iteration is a whole block
// of kBlock ticks. The untimed second of noise first fills the engine, so the loop measures a
// running reverb and not a cold start.
void engineTick (benchmark::State& state, int voicing, bool silentTail)
{
    juce::ScopedNoDenormals noDenormals;
    auto engine = std::make_unique<TesselSpace::Reverb>();
    engine->prepare ((float) kRate);
    engine->set (restSettings (voicing), true);
    float l, r;
    for (int n = 0; n < (int) kRate; ++n)
        engine->tick (noise().left[(size_t) (n % kBlock)], noise().right[(size_t) (n % kBlock)], l, r);
    // Feeds 30 * 48000 = 1440000 silent samples, so the decaying state has reached very small
    // values before timing begins.
    if (silentTail)
        for (int n = 0; n < 30 * (int) kRate; ++n)
            engine->tick (0.0f, 0.0f, l, r);

    // Taken after the warm-up, which would otherwise count in the time handed to perSample.
    const auto start = Clock::now();
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
        {
            const float x = silentTail ? 0.0f : noise().left[(size_t) i];
            const float y = silentTail ? 0.0f : noise().right[(size_t) i];
            engine->tick (x, y, l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
        }
    // Only the fed run passes a name. It has the form that reportRatios looks up, such as "engine
    // Plate", so the tail run cannot stand in for it in a ratio.
    perSample (state, silentTail ? std::string() : "engine " + std::string (korvel::reverbVoicingName (voicing)), start);
}

// Times the whole node a block at a time, with the same warm-up and tail idea as engineTick. Mix
// and voicing stay fixed for the run, so no switch or fade is requested inside the timed loop.
void nodeProcess (benchmark::State& state, int voicing, float mix, bool silentTail)
{
    juce::ScopedNoDenormals noDenormals;
    auto node = std::make_unique<korvel::graph::dsp::Reverb>();
    node->prepare (kRate, kBlock);
    const auto params = nodeParams (voicing, mix);
    korvel::Transport t {};
    std::array<float, kBlock> l {}, r {};
    // Integer division gives 48000 / 512 = 93 blocks, a little under one second. The tail below
    // multiplies first: 1440000 / 512 = 2812 blocks.
    for (int b = 0; b < (int) kRate / kBlock; ++b)
    {
        // The same two arrays go into each process call, so they are refilled first. Otherwise a
        // block would be fed whatever the previous call left in them.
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

    const auto start = Clock::now();
    for (auto _ : state)
    {
        // The refill sits inside the timed loop, so its small cost is part of the result. Both
        // branches write two whole blocks, which keeps fed and silent runs comparable.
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
    // Only the fed, fully wet run is named for the ratios. Comparing mix with 1.0f exactly works
    // because the registrations pass that same literal.
    perSample (state, silentTail || mix != 1.0f ? std::string() : "node " + std::string (korvel::reverbVoicingName (voicing)), start);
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
        // Each iteration has to reach the same point again, because the timed block happens only
        // once per change. Preparing the node and playing 8 blocks (4096 samples) of noise
        // rebuilds that state while the clock is paused.
        node->prepare (kRate, kBlock);
        auto p = nodeParams (8, 1.0f);
        for (int b = 0; b < 8; ++b)
        {
            l = noise().left;
            r = noise().right;
            node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, p.data());
        }
        // Both branches change one parameter and then run the lead-up untimed, leaving the block
        // of interest for the call after ResumeTiming. Going to rest takes one lead-up block, the
        // voicing change from 8 to 0 takes four.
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
        // The only process call that is timed. It uses the parameters as changed above, so the
        // lead-up must not be moved past ResumeTiming.
        node->process (l.data(), r.data(), kBlock, nullptr, nullptr, t, p.data());
        benchmark::DoNotOptimize (l.data());
    }
}

// Runs one LV2 plug-in on the same noise, rate and block size as ours. Its name serves both to
// find the plug-in and as the key for its measured time, so it must equal the string in the rows
// of reportRatios.
void dragonfly (benchmark::State& state, const std::string& name)
{
    juce::ScopedNoDenormals noDenormals;
    const auto uri = Lv2Runner::uriOfName (name);
    // A missing plug-in skips this row alone and leaves the rest of the run going. Its ratios then
    // come out as -1.
    if (uri.empty())
    {
        state.SkipWithError ((name + " is not installed (Debian package dragonfly-reverb-lv2)").c_str());
        return;
    }
    Lv2Runner plugin (uri, kRate, kBlock);
    if (! plugin.ok())
    {
        state.SkipWithError (plugin.error().c_str());
        return;
    }
    std::array<float, kBlock> l {}, r {};
    // Inputs and outputs are separate arrays here, so the noise stays intact and needs no refill
    // between blocks.
    const float* ins[2] = { noise().left.data(), noise().right.data() };
    float* outs[2] = { l.data(), r.data() };
    for (int b = 0; b < (int) kRate / kBlock; ++b) // the same second of warm-up as ours
        plugin.run (ins, 2, outs, 2, kBlock);

    const auto start = Clock::now();
    for (auto _ : state)
    {
        plugin.run (ins, 2, outs, 2, kBlock);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    perSample (state, name, start);
    double energy = 0.0; // shows that the plug-in really runs: 0 would mean silence out
    for (int i = 0; i < kBlock; ++i)
        energy += double (l[(size_t) i]) * l[(size_t) i] + double (r[(size_t) i]) * r[(size_t) i];
    // Root mean square of the last block over both channels, hence the division by 2 * 512 = 1024
    // samples.
    state.counters["out_rms"] = std::sqrt (energy / (2.0 * kBlock));
}

// Ours : theirs in time per sample; -1 when a row did not run (filtered out or skipped).
void reportRatios (benchmark::State& state)
{
    // The benchmark library expects the state loop to be run, so this does a token read. The
    // useful work comes after it.
    for (auto _ : state)
        benchmark::DoNotOptimize (measured().size());
    const struct
    {
        const char* counter;
        const char* ours;
        const char* theirs;
    } rows[] = {
        { "engine_Plate_to_Dragonfly_Plate", "engine Plate", "Dragonfly Plate Reverb" },
        { "engine_Spring_to_Dragonfly_Plate", "engine Spring", "Dragonfly Plate Reverb" },
        { "node_Plate_to_Dragonfly_Plate", "node Plate", "Dragonfly Plate Reverb" },
        { "node_Hall_to_Dragonfly_Hall", "node Hall", "Dragonfly Hall Reverb" },
        { "node_Cathedral_to_Dragonfly_Hall", "node Cathedral", "Dragonfly Hall Reverb" },
        { "node_Room_to_Dragonfly_Room", "node Room", "Dragonfly Room Reverb" },
        { "node_Chamber_to_Dragonfly_Room", "node Chamber", "Dragonfly Room Reverb" },
    };
    // The function can be entered more than once, for example with repetitions. The counters are
    // set each time, but the text table is printed once.
    static bool printed = false;
    for (const auto& row : rows)
    {
        // Both names must match what the earlier rows passed to perSample, letter for letter. As
        // ours : theirs, 5 ns against 20 ns reads as 0.25, so below 1 ours is the faster.
        const double ratio = measuredRatio (row.ours, row.theirs);
        state.counters[row.counter] = ratio;
        if (! printed)
        {
            // The sign is tested first, so the two times are read only when both rows were
            // measured.
            if (ratio < 0.0)
                std::printf ("%s : %s: not measured in this run\n", row.ours, row.theirs);
            else
                std::printf ("%s : %s = %.2f : %.2f ns per sample = %.3f\n", row.ours, row.theirs,
                             measured()[row.ours], measured()[row.theirs], ratio);
        }
    }
    printed = true;
}

// Registration happens while this constant is initialised, before main runs. The returned true
// exists only to give the lambda a value to store. Benchmarks run in the order registered here
// unless the run is told to interleave them.
const bool registered = []
{
    using benchmark::RegisterBenchmark;
    using benchmark::State;

    // The loop variable is captured by value, since the benchmarks run long after this loop has
    // ended. Only voicings 0 and 5 have engine rows, so only they can supply an "engine" name to
    // the ratios.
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
    // Noise is still fed here: the node is at rest because its mix is 0, not because its input is
    // silent.
    RegisterBenchmark ("ReverbNode/mix 0 at rest", [] (State& s) { nodeProcess (s, 1, 0.0f, false); });
    // These two report the time of one whole block, as clearingBlock does not call perSample, so
    // microseconds suit them better.
    RegisterBenchmark ("ReverbNode/switch block", [] (State& s) { clearingBlock (s, false); })->Unit (benchmark::kMicrosecond);
    RegisterBenchmark ("ReverbNode/rest entry block", [] (State& s) { clearingBlock (s, true); })->Unit (benchmark::kMicrosecond);

    // Capturing the pointer is enough, because it refers to a string literal that lives as long as
    // the program.
    for (const char* name : { "Dragonfly Plate Reverb", "Dragonfly Room Reverb", "Dragonfly Hall Reverb" })
        RegisterBenchmark ((std::string ("Reverb/") + name).c_str(), [name] (State& s) { dragonfly (s, name); });
    // Must stay last, as it reads the times that the rows above leave behind. One iteration is
    // enough because its own time means nothing.
    RegisterBenchmark ("Reverb/ratios", reportRatios)->Iterations (1);
    return true;
}();
} // namespace
