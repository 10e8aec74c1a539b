#pragma once

#include "ReverbLine.h"
#include "ReverbVoicing.h"

#include <array>

namespace TesselSpace
{
/** The plate tank: four input diffusers into two cross-coupled halves, lengths given at 29761 Hz. */
struct Plate
{
    void prepare (float sr);
    void applyBody (const ReverbSettings& s, const BodyValues& v, bool snap);
    void clear() noexcept;
    void tick (float tL, float tR, float& bL, float& bR) noexcept;

    float ratio = 1.0f;
    std::array<DelayLine, 4> diffusers;
    DelayLine modLeft, modRight, apLeft, apRight, left1, right1, left2, right2;
    float lfo1Phase = 0.0f, lfo1Step = 0.0f;
    float lfo2Phase = 0.25f, lfo2Step = 0.0f;
    float size = 1.0f, sizeTarget = 1.0f, sizeCoef = 0.0f;
    float decay = 0.5f;
    float damping = 0.0f;
    float dampLeft = 0.0f, dampRight = 0.0f;
    float inputDiffusion1 = 0.75f, inputDiffusion2 = 0.625f, decayDiffusion1 = 0.7f, decayDiffusion2 = 0.5f;
    float excursion = 16.0f;

private:
    // The read positions that follow the size, split again only when the size moves.
    struct Taps
    {
        float k = -1.0f;
        DelayLine::Split diffusers[4], left2, right2, left1, right1, apLeft, apRight, outLeft[7], outRight[7];
    };
    void splitTaps (float k) noexcept;

    Taps taps;
};
} // namespace TesselSpace
