#pragma once

#include "ReverbLine.h"
#include "ReverbVoicing.h"

#include <array>

namespace TesselSpace
{
/** Eight modulated lines mixed by a Hadamard matrix, each with a one-pole loss filter, behind
    four stereo input all-passes. Hall, Room, Chamber and Cathedral differ only by their rows. */
struct Network
{
    void prepare (float sr);
    void applyBody (const ReverbSettings& s, const VoiceRow& r, const BodyValues& v, float sr, bool snap);
    void clear() noexcept;
    void tick (float inL, float inR, float& outL, float& outR) noexcept;

    std::array<DelayLine, 8> lines;
    std::array<float, 8> phase {}, step {};
    std::array<float, 8> baseLength {}, depth {};
    std::array<float, 8> lossA {}, lossB {}, lossState {};
    std::array<DelayLine, 4> diffusersL, diffusersR;
    std::array<float, 4> diffuserLengthL {}, diffuserLengthR {}, diffuserCoef {};
    float size = 1.0f, sizeTarget = 1.0f, sizeCoef = 0.0f;
};

/** The vintage stage of one channel: low-pass, companded sample-and-hold, reconstruction low-pass. */
struct VintageStage
{
    void prepare (float sr);
    void clear() noexcept;
    float process (float x) noexcept;

    Biquad antiAlias, reconstruction;
    int hold = 1;
    int counter = 0;
    float held = 0.0f;
    float steps = 2048.0f;
};

/** An octave-up shifter: two crossfaded taps that read at twice the speed, band-limited. */
struct Shimmer
{
    void prepare (float sr);
    void clear() noexcept;
    /** Writes the last network output and returns the limited feed for the network's input. */
    float feed (float memoryL, float memoryR) noexcept;

    DelayLine line;
    float window = 0.0f;
    float phase = 0.0f;
    float lowCoef = 0.0f, low = 0.0f;
    float highCoef = 0.0f, high = 0.0f;
};
} // namespace TesselSpace
