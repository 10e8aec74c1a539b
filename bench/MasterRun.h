#pragma once

// Plays the noise through an engine's master chain, for the master-insert benchmarks.

#include "BenchSupport.h"

#include "engine/Engine.h"

#include <algorithm>
#include <array>

namespace korvel::bench
{
/** The noise into the engine's mix bus and through its master chain, block after block. */
inline void playMaster (benchmark::State& state, korvel::Engine& engine)
{
    std::array<float, kBlock> l {}, r {};
    for (auto _ : state)
    {
        std::copy (noise().left.begin(), noise().left.end(), engine.mixBus.getWritePointer (0));
        std::copy (noise().right.begin(), noise().right.end(), engine.mixBus.getWritePointer (1));
        engine.processMaster (l.data(), r.data(), kBlock);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
    }
}
} // namespace korvel::bench
