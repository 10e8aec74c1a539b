#pragma once

#include "ReverbLine.h"
#include "ReverbVoicing.h"

#include <array>

namespace TesselSpace
{
/** One spring: a delay loop with a 64-stage dispersion chain, loop filters and a soft limiter.
    The chain runs as a pipeline, stage k a sample behind stage k - 1, so that its stages are
    independent within a tick; the line then takes each sample 63 ticks late and is read 63
    samples nearer. */
struct SpringLoop
{
    static constexpr int stages = 64;

    DelayLine line;
    std::array<float, stages> dispersion {};
    std::array<float, stages> outputs {}; // each stage's last output, its neighbour's next input
    float loopLowCoef = 0.0f, loopLow = 0.0f;
    float dcCoef = 0.0f, dc = 0.0f;
    Biquad outLow, outHigh;
    float loopLength = 0.0f; // samples at size scale 1
    float feedback = 0.0f;
};

/** The two spring loops of 38.3 and 44.7 ms and the values they share. */
struct Springs
{
    void prepare (float sr);
    void applyBody (const ReverbSettings& s, const BodyValues& v, bool snap);
    void clear() noexcept;
    void tick (float tL, float tR, float& bL, float& bR) noexcept;

    std::array<SpringLoop, 2> loops;
    float dispersionCoef = 0.0f;
    float rate = 48000.0f;
    float size = 1.0f, sizeTarget = 1.0f, sizeCoef = 0.0f;
};
} // namespace TesselSpace
