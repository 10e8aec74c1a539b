// The whole engine on the heaviest set a user builds, rendered offline on one thread: eight
// channels of a synth through every built-in effect type, all patterns playing and switched
// at every bar, the master Drive, Stereo Width and Limiter on. realtime_factor is seconds of
// audio per second of CPU.

#include "tests/support/FreshHome.h"
#include "tests/support/HeavySet.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace
{
void BM_HeavySet (benchmark::State& state)
{
#ifdef KORVEL_FIXTURE_DIR
    korvel::test::FreshHome home ("korvel-bench");
    juce::ScopedJuceInitialiser_GUI juce;
    auto set = std::make_unique<korvel::test::HeavySet>();
    if (const auto error = set->build (juce::File (KORVEL_FIXTURE_DIR)); error.isNotEmpty())
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    juce::ScopedNoDenormals noDenormals;
    set->render ((int) (2.0 * set->kRate) / set->kBlock); // two seconds: every tail and pattern switch under way

    juce::MidiBuffer none;
    for (auto _ : state)
    {
        auto& out = set->renderBlock (none);
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    if (set->host.output.getMagnitude (0, set->kBlock) == 0.0f)
        state.SkipWithError ("the heavy set was silent");
    const double blockSeconds = set->kBlock / set->kRate;
    state.counters["realtime_factor"] = benchmark::Counter (blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
    set.reset(); // hosted plug-ins go while JUCE is up
#else
    state.SkipWithError ("the test plug-ins are not built (configure with BUILD_TESTING on)");
#endif
}
} // namespace

BENCHMARK (BM_HeavySet)->Unit (benchmark::kMillisecond)->MinTime (3.0);
