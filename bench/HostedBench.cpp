// Hosted plug-ins: Hosted::play in ns per sample (512-sample stereo segments of noise at
// 48 kHz) for the effect fixture, eg-amp and mda Ambience, the two LV2s beside the same
// plug-in run straight through lilv, with the ratios; and loadPlugin to done for the
// instrument fixture and mda Ambience, first and later load, against a 300 ms budget.

#include "BenchSupport.h"

#include "rack/Hosted.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace
{
constexpr double kLoadBudgetMs = 300.0;

const char* const kAmpUri = "http://lv2plug.in/plugins/eg-amp";
const char* const kAmbienceUri = "http://drobilla.net/plugins/mda/Ambience";

using namespace korvel::bench;

// This thread is the message thread for the whole run: loadPlugin posts its completions to
// it, and the hosted instances are made and destroyed on it. JUCE stays up until the process
// ends: shutting it down from a static destructor runs after statics it still uses are gone.
void needMessageThread()
{
    [[maybe_unused]] static auto* juce = new juce::ScopedJuceInitialiser_GUI();
}

// The test plug-ins are built in the build tree, where the tests find them.
juce::File fixture (const char* name)
{
#ifdef KORVEL_FIXTURE_DIR
    return juce::File (KORVEL_FIXTURE_DIR).getChildFile (juce::String (name) + ".vst3");
#else
    juce::ignoreUnused (name);
    return {};
#endif
}

const juce::File mdaBundle ("/usr/lib/lv2/mda.lv2");
const juce::File ampBundle ("/usr/lib/lv2/eg-amp.lv2");

struct Loaded
{
    std::unique_ptr<korvel::rack::Hosted> hosted;
    juce::String error;
    double ms = 0.0; // loadPlugin's call to done
    int passes = 0;  // message loop passes until done; each idle one naps 1 ms
    bool done = false;
};

/** Loads file and runs the message loop until done has run (or 20 s passed). */
Loaded load (const juce::File& file, bool instrument)
{
    needMessageThread();
    auto result = std::make_shared<Loaded>();
    const auto start = Clock::now();
    korvel::rack::loadPlugin ({ file, {} }, kRate, kBlock, instrument,
                              [result, start] (std::unique_ptr<korvel::rack::Hosted> h, const juce::String& e)
                              {
                                  result->ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
                                  result->hosted = std::move (h);
                                  result->error = e;
                                  result->done = true;
                              });
    const auto deadline = start + std::chrono::seconds (20);
    while (! result->done && Clock::now() < deadline)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (0); // one message, or a 1 ms nap
        ++result->passes;
    }
    if (! result->done)
        result->error = file.getFileName() + " gave no answer within 20 s";
    else if (result->hosted == nullptr && result->error.isEmpty())
        result->error = file.getFileName() + " did not load";
    return std::move (*result);
}

/** Why file cannot be benchmarked, or empty. */
std::string missing (const juce::File& file)
{
    if (file == juce::File())
        return "the test plug-ins are not built (configure with BUILD_TESTING on)";
    if (! file.exists())
        return file.getFullPathName().toStdString() + " is missing";
    return {};
}

// Hosted::play on fresh noise each segment (the copy in is part of both rows).
void play (benchmark::State& state, const juce::File& file, const std::string& key)
{
    if (const auto why = missing (file); ! why.empty())
    {
        state.SkipWithError (why.c_str());
        return;
    }
    auto loaded = load (file, false);
    if (loaded.hosted == nullptr)
    {
        state.SkipWithError (loaded.error.toRawUTF8());
        return;
    }
    juce::ScopedNoDenormals noDenormals;
    auto& hosted = *loaded.hosted;
    std::array<float, kBlock> l {}, r {};
    juce::MidiBuffer midi;
    for (int b = 0; b < (int) kRate / kBlock; ++b)
    {
        l = noise().left;
        r = noise().right;
        hosted.play (l.data(), r.data(), kBlock, midi);
    }

    const auto start = Clock::now();
    for (auto _ : state)
    {
        l = noise().left;
        r = noise().right;
        hosted.play (l.data(), r.data(), kBlock, midi);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    perSample (state, key, start);
    state.SetLabel (hosted.name.toStdString());
}

// The same plug-in at its default controls, run straight through lilv on the same buffers.
void lilv (benchmark::State& state, const char* uri, const std::string& key)
{
    korvel::bench::Lv2Runner plugin (uri, kRate, kBlock);
    if (! plugin.ok())
    {
        state.SkipWithError (plugin.error().c_str());
        return;
    }
    juce::ScopedNoDenormals noDenormals;
    std::array<float, kBlock> inL {}, inR {}, l {}, r {};
    const float* ins[2] = { inL.data(), inR.data() };
    float* outs[2] = { l.data(), r.data() };
    for (int b = 0; b < (int) kRate / kBlock; ++b)
    {
        inL = noise().left;
        inR = noise().right;
        plugin.run (ins, 2, outs, 2, kBlock);
    }

    const auto start = Clock::now();
    for (auto _ : state)
    {
        inL = noise().left;
        inR = noise().right;
        plugin.run (ins, 2, outs, 2, kBlock);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    perSample (state, key, start);
}

// Hosted : lilv in time per sample; -1 when a row did not run (filtered out or skipped).
void reportRatios (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (measured().size());
    static bool printed = false;
    for (const char* name : { "eg-amp", "mda Ambience" })
    {
        const std::string ours = std::string ("hosted ") + name, theirs = std::string ("lilv ") + name;
        const double ratio = measuredRatio (ours, theirs);
        state.counters[std::string (name) + "_hosted_to_lilv"] = ratio;
        if (printed)
            continue;
        if (ratio < 0.0)
            std::printf ("%s, Hosted::play : lilv: not measured in this run\n", name);
        else
            std::printf ("%s, Hosted::play : lilv = %.2f : %.2f ns per sample = %.3f\n", name, measured()[ours], measured()[theirs], ratio);
    }
    printed = true;
}

// Files loaded so far by this file's rows: only the first of each is a first load.
std::set<juce::String>& loadedBefore()
{
    static std::set<juce::String> s;
    return s;
}

void loadCounters (benchmark::State& state, double meanMs, double maxMs)
{
    state.counters["ms"] = meanMs;
    state.counters["max_ms"] = maxMs;
    state.counters["of_300ms"] = maxMs / kLoadBudgetMs;
    state.counters["within_300ms"] = maxMs <= kLoadBudgetMs ? 1.0 : 0.0;
}

/** loadPlugin to done; manual time, so destroying the instance is not counted. The first
    load of the process also makes the plug-in formats (JUCE's LV2 world loads every
    installed bundle then). */
void loadTime (benchmark::State& state, const juce::File& file, bool instrument, bool first)
{
    if (const auto why = missing (file); ! why.empty())
    {
        state.SkipWithError (why.c_str());
        return;
    }
    const bool firstOfProcess = loadedBefore().empty();
    const bool reallyFirst = loadedBefore().count (file.getFullPathName()) == 0;
    if (first && ! reallyFirst)
    {
        state.SkipWithError ("already loaded in this process: run the first-load rows first, once");
        return;
    }
    if (! first && reallyFirst)
        load (file, instrument); // a later load follows a first one, untimed here
    loadedBefore().insert (file.getFullPathName());
    double total = 0.0, worst = 0.0, passes = 0.0;
    juce::String name;
    for (auto _ : state)
    {
        auto loaded = load (file, instrument);
        if (loaded.hosted == nullptr)
        {
            state.SkipWithError (loaded.error.toRawUTF8());
            return;
        }
        name = loaded.hosted->name;
        state.SetIterationTime (loaded.ms / 1000.0);
        total += loaded.ms;
        passes += loaded.passes;
        worst = std::max (worst, loaded.ms);
        loaded.hosted.reset(); // closes and frees it on the message thread, as owners do
    }
    if (state.iterations() > 0)
    {
        loadCounters (state, total / (double) state.iterations(), worst);
        state.counters["loop_passes"] = passes / (double) state.iterations();
    }
    if (first)
        state.counters["made_formats"] = firstOfProcess ? 1.0 : 0.0;
    state.SetLabel (name.toStdString());
}

const bool registered = []
{
    using benchmark::RegisterBenchmark;
    using benchmark::State;

    // Loads first: a play row loads its plug-in too.
    const auto synth = fixture ("FixtureSynth");
    RegisterBenchmark ("Hosted/load/Fixture Synth/first", [synth] (State& s) { loadTime (s, synth, true, true); })
        ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
    RegisterBenchmark ("Hosted/load/mda Ambience/first", [] (State& s) { loadTime (s, mdaBundle, false, true); })
        ->Iterations (1)->UseManualTime()->Unit (benchmark::kMillisecond);
    RegisterBenchmark ("Hosted/load/Fixture Synth/later", [synth] (State& s) { loadTime (s, synth, true, false); })
        ->UseManualTime()->Unit (benchmark::kMillisecond);
    RegisterBenchmark ("Hosted/load/mda Ambience/later", [] (State& s) { loadTime (s, mdaBundle, false, false); })
        ->UseManualTime()->Unit (benchmark::kMillisecond);

    const auto delay = fixture ("FixtureDelay");
    RegisterBenchmark ("Hosted/play/Fixture Delay", [delay] (State& s) { play (s, delay, "hosted Fixture Delay"); });
    RegisterBenchmark ("Hosted/play/eg-amp", [] (State& s) { play (s, ampBundle, "hosted eg-amp"); });
    RegisterBenchmark ("Hosted/lilv/eg-amp", [] (State& s) { lilv (s, kAmpUri, "lilv eg-amp"); });
    RegisterBenchmark ("Hosted/play/mda Ambience", [] (State& s) { play (s, mdaBundle, "hosted mda Ambience"); });
    RegisterBenchmark ("Hosted/lilv/mda Ambience", [] (State& s) { lilv (s, kAmbienceUri, "lilv mda Ambience"); });
    RegisterBenchmark ("Hosted/ratios", reportRatios)->Iterations (1);
    return true;
}();
} // namespace
