/*
 * Diffuses a stereo input and circulates it in eight cross-mixed delay lines, with two separate
 * types that coarsen a signal into held steps and shift one up an octave. In Network, prepare
 * sizes the memory, applyBody turns settings into gains and lengths in samples, and tick runs one
 * sample: diffuse, read the lines, filter, mix, write back. Those lengths depend on the rate, so
 * applyBody has to run again when prepare is given a new one.
 */
#include "ReverbNetwork.h"

#include <algorithm>

namespace TesselSpace
{
namespace
{
constexpr float kTwoPi = 6.2831853f;
// Left and right lengths differ by a few percent, so equal input on both sides still leaves the
// two chains different.
constexpr float kDiffuserMsL[4] = { 4.77f, 3.59f, 12.73f, 9.31f };
constexpr float kDiffuserMsR[4] = { 4.97f, 3.37f, 12.31f, 9.83f };
} // namespace

void Network::prepare (float sr)
{
    // The longest line in the voicing table is 107.3 ms with a size of up to 1.6, or 172 ms, so
    // 0.26 s leaves room for modulation.
    for (auto& l : lines)
        l.allocate ((int) (0.26f * sr));
    for (int k = 0; k < 4; ++k)
    {
        diffusersL[(size_t) k].allocate ((int) (0.03f * sr));
        diffusersR[(size_t) k].allocate ((int) (0.03f * sr));
    }
    sizeCoef = glideCoef (0.12f, sr);
}

void Network::applyBody (const ReverbSettings& s, const VoiceRow& r, const BodyValues& v, float sr, bool snap)
{
    const float q = clampRange (nanToZero (s.diffusion), 0.0f, 1.0f);
    sizeTarget = v.sizeScale;
    if (snap)
        size = v.sizeScale;

    for (size_t j = 0; j < 8; ++j)
    {
        const float length = r.lineMs[j] * 0.001f * sr;
        baseLength[j] = length;
        // Gains that give the line rt60 at 0 Hz and hfRatio * rt60 at half the rate.
        const float g = std::pow (10.0f, -3.0f * length * v.sizeScale / (v.rt60 * sr));
        // With g = 0.9 and hfRatio = 0.5, h is 0.81, lossA 0.0526 and lossB 0.8526: 0.8526 / (1 -
        // 0.0526) is 0.9 again, and 0.8526 / (1 + 0.0526) is 0.81.
        const float h = std::pow (10.0f, -3.0f * length * v.sizeScale / (v.hfRatio * v.rt60 * sr));
        lossA[j] = (g - h) / (g + h);
        lossB[j] = (1.0f - lossA[j]) * g;
        // The rates run from 0.73 to 1.227 times lfoHz, so the lines drift against one another
        // instead of swinging together.
        step[j] = (0.73f + 0.071f * (float) j) * r.lfoHz / sr;
        depth[j] = (0.8f + 0.05f * (float) j) * r.modMs * 0.001f * sr * v.modScale;
    }

    const float gd = r.diffuserCoef * (0.25f + 0.75f * q);
    for (size_t k = 0; k < 4; ++k)
    {
        diffuserLengthL[k] = kDiffuserMsL[k] * r.diffuserScale * 0.001f * sr;
        diffuserLengthR[k] = kDiffuserMsR[k] * r.diffuserScale * 0.001f * sr;
        diffuserCoef[k] = k < 2 ? gd : 0.83f * gd;
    }
}

// Empties the audio state but keeps phase and size, so the modulation and a running size glide
// carry on.
void Network::clear() noexcept
{
    for (auto& l : lines)
        l.clear();
    for (size_t k = 0; k < 4; ++k)
    {
        diffusersL[k].clear();
        diffusersR[k].clear();
    }
    lossState.fill (0.0f);
}

void Network::tick (float inL, float inR, float& outL, float& outR) noexcept
{
    float xL = inL, xR = inR;
    for (size_t k = 0; k < 4; ++k)
    {
        xL = diffusersL[k].allpass (xL, diffuserLengthL[k], diffuserCoef[k]);
        xR = diffusersR[k].allpass (xR, diffuserLengthR[k], diffuserCoef[k]);
    }

    size += (sizeTarget - size) * sizeCoef;

    std::array<float, 8> o;
    for (size_t j = 0; j < 8; ++j)
    {
        phase[j] = wrapPhase (phase[j] + step[j]);
        const float m = sineApprox (phase[j]);
        const float z = lines[j].readCubic (baseLength[j] * size + m * depth[j]);
        lossState[j] = lossB[j] * z + lossA[j] * lossState[j];
        o[j] = lossState[j];
    }

    // These are the sums the transform below leaves in h[1] and h[2] before scaling; their sign
    // patterns are orthogonal, so the two sides differ.
    outL = 0.5f * (o[0] - o[1] + o[2] - o[3] + o[4] - o[5] + o[6] - o[7]);
    outR = 0.5f * (o[0] + o[1] - o[2] - o[3] + o[4] + o[5] - o[6] - o[7]);

    // Walsh-Hadamard in natural order, spans 1, 2, 4, scaled to stay orthonormal.
    std::array<float, 8> h = o;
    for (size_t span = 1; span < 8; span *= 2)
        for (size_t i = 0; i < 8; i += 2 * span)
            for (size_t k = i; k < i + span; ++k)
            {
                const float a = h[k], b = h[k + span];
                h[k] = a + b;
                h[k + span] = a - b;
            }
    // The three passes multiply the energy by 8, as a lone 1 turns into eight ones. Unscaled, the
    // loop could gain more than the loss filters remove.
    constexpr float kScale = 0.35355339f; // 1 / sqrt 8
    for (auto& v : h)
        v *= kScale;

    lines[0].push (h[0] + xL);
    lines[1].push (h[1] + xR);
    lines[2].push (h[2] - xL);
    lines[3].push (h[3] - xR);
    lines[4].push (h[4] + xL);
    lines[5].push (h[5] - xR);
    lines[6].push (h[6] - xL);
    lines[7].push (h[7] + xR);
}

void VintageStage::prepare (float sr)
{
    // 48000 Hz gives 1.5, rounded to 2, so values change at 24000 Hz; 44100 Hz gives 1. The
    // low-pass below stays under half the held rate, here 9000 against 12000.
    hold = std::max (1, (int) std::lround (sr / 32000.0f));
    const float f = std::min (std::max (std::min (0.45f * sr / (float) hold, 9000.0f), 10.0f), 0.45f * sr);
    antiAlias.setLowPass (f, sr, 1.414f);
    reconstruction.setLowPass (std::min (11700.0f, 0.45f * sr), sr, 1.414f);
    steps = 2048.0f;
}

void VintageStage::clear() noexcept
{
    antiAlias.clear();
    reconstruction.clear();
    counter = 0;
    held = 0.0f;
}

float VintageStage::process (float x) noexcept
{
    const float y = antiAlias.process (x);
    if (++counter >= hold)
    {
        counter = 0;
        const float a = std::min (std::abs (y), 1.5f);
        // Rounding the square root makes the steps fine near zero and coarser at high levels:
        // 0.001 becomes (65 / 2048) squared, about 0.001007.
        const float q = (float) std::lround (std::sqrt (a) * steps) / steps;
        held = y < 0.0f ? -(q * q) : q * q;
    }
    return reconstruction.process (held);
}

void Shimmer::prepare (float sr)
{
    line.allocate ((int) (0.1f * sr));
    window = 0.06f * sr;
    lowCoef = 1.0f - std::exp (-kTwoPi * std::min (6500.0f, 0.49f * sr) / sr);
    highCoef = 1.0f - std::exp (-kTwoPi * std::min (250.0f, 0.49f * sr) / sr);
}

void Shimmer::clear() noexcept
{
    line.clear();
    phase = low = high = 0.0f;
}

float Shimmer::feed (float memoryL, float memoryR) noexcept
{
    line.push (0.5f * (memoryL + memoryR));
    phase = wrapPhase (phase + 1.0f / window);

    // Each tap's distance shrinks a sample per sample: it reads at twice the speed.
    const float w1 = 0.5f - 0.5f * sineApprox (wrapPhase (phase + 0.25f));
    // w1 is 0 at phase 0, where the first tap jumps from the near end to the far one. The second
    // tap runs half a cycle off and jumps where w2 is 0, so both jumps are muted.
    const float w2 = 1.0f - w1;
    const float g1 = line.readLinear ((1.0f - phase) * window + 2.0f);
    const float p2 = wrapPhase (phase + 0.5f);
    const float g2 = line.readLinear ((1.0f - p2) * window + 2.0f);

    const float v = w1 * g1 + w2 * g2;
    low += (v - low) * lowCoef;
    high += (low - high) * highCoef;
    return 0.3f * limiter (low - high);
}
} // namespace TesselSpace
