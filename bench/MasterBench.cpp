// The master effects and the whole master chain in ns per stereo sample (48 kHz, 512-sample
// blocks of one fixed noise signal, flush-to-zero on), beside LV2 counterparts.

#include "BenchSupport.h"
#include "MasterRun.h"

#include "dsp/MasterEffects.h"
#include "engine/Engine.h"
#include "engine/MasterWahPhaser.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
using namespace korvel::bench;

using Rows = std::vector<std::pair<int, float>>;
using Operation = void (Halvard::MasterEffects::*) (float*, float*, int, const Halvard::MasterSettings&, bool);

// Times one MasterEffects stage on its own. op is a member function pointer, so the same loop
// serves drive, widen and limit. The rows go into fx.settings before the first block: for drive, 6
// under row 59 and 30 under row 60.
void runSection (benchmark::State& state, Operation op, const Rows& rows)
{
    juce::ScopedNoDenormals noDenormals;
    Halvard::MasterEffects fx;
    fx.prepare (kRate, kBlock);
    for (auto [row, value] : rows)
        fx.settings.set (row, value);
    std::array<float, kBlock> l {}, r {};
    bool snap = true;
    for (auto _ : state)
    {
        // The stage works in place, so each pass starts from fresh noise; otherwise it would
        // process its own output again. These copies sit inside the timed loop and count in the
        // result.
        l = noise().left;
        r = noise().right;
        (fx.*op) (l.data(), r.data(), kBlock, fx.settings, snap);
        // The first block alone is called with snap true.
        snap = false;
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    perSample (state);
}

// Times the wah or the phaser with the parameters a new BuiltIn has, since none are set here. A
// kind other than wah goes to the phaser function, so a third kind needs its own branch.
void runInline (benchmark::State& state, int kind)
{
    juce::ScopedNoDenormals noDenormals;
    korvel::inserts::BuiltIn fx (kind);
    fx.prepare (kRate, kBlock);
    std::array<float, kBlock> l {}, r {};
    for (auto _ : state)
    {
        l = noise().left;
        r = noise().right;
        if (kind == korvel::inserts::wah)
            korvel::processMasterWah (fx, l.data(), r.data(), kBlock);
        else
            korvel::processMasterPhaser (fx, l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
    perSample (state);
}

void runChain (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    auto engine = std::make_unique<korvel::Engine>();
    // playMaster writes kBlock samples into channels 0 and 1 without sizing the bus, so this has
    // to come first.
    engine->mixBus.setSize (2, kBlock);
    using namespace korvel::inserts;
    // Added to the rack in this order. Drive, width and limiter get the values of their single
    // benchmarks, which keeps the results comparable; the empty lists leave wah and phaser as
    // created.
    const std::pair<int, std::vector<float>> inserts[] = {
        { wah, {} }, { phaser, {} }, { drive, { 6.0f, 30.0f } }, { width, { 130.0f, 120.0f } }, { limiter, { 12.0f, -1.0f } },
    };
    for (const auto& [kind, params] : inserts)
    {
        auto* insert = engine->rack.find (engine->rack.addBuiltIn (kind));
        // Values go by position: for drive, params[0] becomes 6 and params[1] becomes 30.
        for (size_t i = 0; i < params.size(); ++i)
            insert->fx->params[i].store (params[i]);
    }
    playMaster (state, *engine);
    perSample (state);
}

const std::string mda = "http://drobilla.net/plugins/mda/";

// The lambda runs during static initialisation, so the benchmarks are registered without a call
// from elsewhere; the bool exists to trigger it. The name before the slash groups our effect with
// its counterparts.
const bool registered = []
{
    using benchmark::RegisterBenchmark;
    using benchmark::State;
    using Halvard::MasterEffects;

    RegisterBenchmark ("MasterDrive/ours 6 dB tone +30", [] (State& s) { runSection (s, &MasterEffects::drive, { { 59, 6.0f }, { 60, 30.0f } }); });
    RegisterBenchmark ("MasterDrive/mda Overdrive", [] (State& s) { runLv2 (s, mda + "Overdrive", { { "drive", 0.4f } }); });

    RegisterBenchmark ("MasterWidth/ours 130 % bass 120 Hz", [] (State& s) { runSection (s, &MasterEffects::widen, { { 64, 130.0f }, { 65, 120.0f } }); });
    RegisterBenchmark ("MasterWidth/mda Image", [] (State& s) { runLv2 (s, mda + "Image", {}); });

    RegisterBenchmark ("MasterLimiter/ours +12 dB into -1 dB", [] (State& s) { runSection (s, &MasterEffects::limit, { { 68, 12.0f }, { 69, -1.0f } }); });
    RegisterBenchmark ("MasterLimiter/x42 dpl stereo", [] (State& s)
    {
        // Gain and threshold repeat the 12 and -1 of our own limiter benchmark, so the two are set
        // alike.
        runLv2 (s, "http://gareus.org/oss/lv2/dpl#stereo", { { "gain", 12.0f }, { "threshold", -1.0f } });
    });
    RegisterBenchmark ("MasterLimiter/LSP limiter stereo", [] (State& s) { runLv2 (s, "http://lsp-plug.in/plugins/lv2/limiter_stereo", {}); });
    RegisterBenchmark ("MasterLimiter/mda Limiter", [] (State& s) { runLv2 (s, mda + "Limiter", {}); });

    RegisterBenchmark ("MasterWah/ours init", [] (State& s) { runInline (s, korvel::inserts::wah); });
    RegisterBenchmark ("MasterWah/mda RezFilter", [] (State& s) { runLv2 (s, mda + "RezFilter", {}); });

    RegisterBenchmark ("MasterPhaser/ours init", [] (State& s) { runInline (s, korvel::inserts::phaser); });
    RegisterBenchmark ("MasterPhaser/mda ThruZero (nearest kind)", [] (State& s) { runLv2 (s, mda + "ThruZero", {}); });

    RegisterBenchmark ("MasterChain/ours all five and the master stage", runChain);
    return true;
}();
} // namespace
