#include "ReverbPlate.h"

namespace TesselSpace
{
void Plate::prepare (float sr)
{
    ratio = sr / 29761.0f;
    // The modulated all-passes are sized from 762 and 998: their lengths plus room to swing.
    DelayLine* lines[12] = { &diffusers[0], &diffusers[1], &diffusers[2], &diffusers[3], &modLeft, &modRight,
                             &apLeft, &apRight, &left1, &right1, &left2, &right2 };
    const int design[12] = { 142, 107, 379, 277, 762, 998, 1800, 2656, 4453, 4217, 3720, 3163 };
    for (int i = 0; i < 12; ++i)
        lines[i]->allocate ((int) (ratio * (float) design[i] * 1.6f) + 200);

    lfo1Step = 0.91f / sr;
    lfo2Step = 1.07f / sr;
    lfo2Phase = 0.25f;
    sizeCoef = glideCoef (0.12f, sr);
}

void Plate::applyBody (const ReverbSettings& s, const BodyValues& v, bool snap)
{
    const float p = clampRange (nanToZero (s.damp), 0.0f, 1.0f);
    const float q = clampRange (nanToZero (s.diffusion), 0.0f, 1.0f);

    sizeTarget = v.sizeScale;
    if (snap)
        size = v.sizeScale;

    // 21589 samples is the whole tank loop at 29761 Hz; decay acts four times per loop.
    decay = std::pow (10.0f, -3.0f * (21589.0f * v.sizeScale / 29761.0f) / (4.0f * v.rt60));
    damping = 0.02f + 0.7f * std::pow (p, 1.3f);

    const float d = 0.35f + 0.65f * q;
    inputDiffusion1 = 0.75f * d;
    inputDiffusion2 = 0.625f * d;
    decayDiffusion1 = 0.7f * (0.6f + 0.4f * d);
    decayDiffusion2 = 0.5f * (0.6f + 0.4f * d);
    excursion = 16.0f * ratio * v.modScale;
}

void Plate::clear() noexcept
{
    for (auto& l : diffusers)
        l.clear();
    for (auto* l : { &modLeft, &modRight, &apLeft, &apRight, &left1, &right1, &left2, &right2 })
        l->clear();
    dampLeft = dampRight = 0.0f;
}

void Plate::tick (float tL, float tR, float& bL, float& bR) noexcept
{
    size += (sizeTarget - size) * sizeCoef;
    const float k = size * ratio;

    float u = 0.5f * (tL + tR);
    u = diffusers[0].allpass (u, 142.0f * ratio, inputDiffusion1);
    u = diffusers[1].allpass (u, 107.0f * ratio, inputDiffusion1);
    u = diffusers[2].allpass (u, 379.0f * ratio, inputDiffusion2);
    u = diffusers[3].allpass (u, 277.0f * ratio, inputDiffusion2);

    // Both halves take the other's last output before either writes.
    const float dL2 = left2.readLinear (3720.0f * k);
    const float dR2 = right2.readLinear (3163.0f * k);

    {
        const float x = u + decay * dR2;
        lfo1Phase = wrapPhase (lfo1Phase + lfo1Step);
        const float m = sineApprox (lfo1Phase);
        const float z = modLeft.readCubic (672.0f * k + m * excursion);
        const float w = x - decayDiffusion1 * z;
        modLeft.push (w);
        const float y = z + decayDiffusion1 * w;
        const float c = left1.readLinear (4453.0f * k);
        left1.push (y);
        dampLeft += (c - dampLeft) * (1.0f - damping);
        left2.push (apLeft.allpass (decay * dampLeft, 1800.0f * k, decayDiffusion2));
    }
    {
        const float x = u + decay * dL2;
        lfo2Phase = wrapPhase (lfo2Phase + lfo2Step);
        const float m = sineApprox (lfo2Phase);
        const float z = modRight.readCubic (908.0f * k + m * excursion);
        const float w = x - decayDiffusion1 * z;
        modRight.push (w);
        const float y = z + decayDiffusion1 * w;
        const float c = right1.readLinear (4217.0f * k);
        right1.push (y);
        dampRight += (c - dampRight) * (1.0f - damping);
        right2.push (apRight.allpass (decay * dampRight, 2656.0f * k, decayDiffusion2));
    }

    auto tap = [k] (const DelayLine& l, float d) { return l.readLinear (d * k); };
    bL = 0.6f * (tap (right1, 266.0f) + tap (right1, 2974.0f) - tap (apRight, 1913.0f) + tap (right2, 1996.0f)
                 - tap (left1, 1990.0f) - tap (apLeft, 187.0f) - tap (left2, 1066.0f));
    bR = 0.6f * (tap (left1, 353.0f) + tap (left1, 3627.0f) - tap (apLeft, 1228.0f) + tap (left2, 2673.0f)
                 - tap (right1, 2111.0f) - tap (apRight, 335.0f) - tap (right2, 121.0f));
}
} // namespace TesselSpace
