#pragma once

#include "dsp/ReverbEngine.h"

#include <cmath>
#include <cstdint>

namespace korvel::test
{
/** Deterministic white noise in -1..1. */
struct Noise
{
    uint32_t state = 0x12345678u;
    float next() noexcept
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((int32_t) state) / 2147483648.0f;
    }
};

/** The settings the Reverb node gives the engine at its rest values. */
inline TesselSpace::ReverbSettings restSettings (int voicing)
{
    TesselSpace::ReverbSettings s;
    s.voicing = voicing;
    s.size = 0.6f;
    s.decay = 0.5f;
    s.damp = 0.5f;
    s.preDelayMs = 20.0f;
    s.erOffset = voicing <= 7 ? 0.25f : 0.0f;
    s.erSize = 0.5f;
    s.tilt = 0.0f;
    s.diffusion = 0.6f;
    s.modulation = 0.25f;
    return s;
}
} // namespace korvel::test
