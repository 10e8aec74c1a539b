/*
 * Sums the input to mono, smears it through four all-passes and circulates it in a loop of two
 * halves that feed each other; the stereo image comes from where the outputs tap that loop.
 * prepare sets the memory and the rate ratio and must precede applyBody, which uses the ratio and
 * sets the gains and target size. tick glides the size and runs one sample, reading at cached
 * positions that it renews when the size moves or prepare has marked them stale.
 */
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
    // The factor 1.6 covers the plate row's largest size of 1.5, with 200 samples to spare for the
    // swing.
    for (int i = 0; i < 12; ++i)
        lines[i]->allocate ((int) (ratio * (float) design[i] * 1.6f) + 200);

    taps.k = -1.0f; // the lines have new lengths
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
    // Runs from 0.02 to 0.72. tick uses 1 - damping as the filter coefficient, so a higher value
    // gives a darker tail.
    damping = 0.02f + 0.7f * std::pow (p, 1.3f);

    const float d = 0.35f + 0.65f * q;
    inputDiffusion1 = 0.75f * d;
    inputDiffusion2 = 0.625f * d;
    decayDiffusion1 = 0.7f * (0.6f + 0.4f * d);
    decayDiffusion2 = 0.5f * (0.6f + 0.4f * d);
    // The swing is in samples at the running rate, 25.8 at 48000 Hz with modScale 1, and does not
    // grow with size.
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

void Plate::splitTaps (float k) noexcept
{
    taps.k = k;
    const float design[4] = { 142.0f, 107.0f, 379.0f, 277.0f };
    // The input diffusers follow the rate alone, so a size change leaves their lengths as they
    // are.
    for (int i = 0; i < 4; ++i)
        taps.diffusers[i] = diffusers[(size_t) i].split (design[i] * ratio);
    taps.left2 = left2.split (3720.0f * k);
    taps.right2 = right2.split (3163.0f * k);
    taps.left1 = left1.split (4453.0f * k);
    taps.right1 = right1.split (4217.0f * k);
    taps.apLeft = apLeft.split (1800.0f * k);
    taps.apRight = apRight.split (2656.0f * k);

    struct OutTap
    {
        const DelayLine* line;
        float design;
    };
    // tick reads entry i from the line named at i, and a split is made for one particular line, so
    // these tables and the sums at the end of tick must keep the same order.
    const OutTap outLeft[7] = { { &right1, 266.0f }, { &right1, 2974.0f }, { &apRight, 1913.0f }, { &right2, 1996.0f },
                                { &left1, 1990.0f }, { &apLeft, 187.0f }, { &left2, 1066.0f } };
    const OutTap outRight[7] = { { &left1, 353.0f }, { &left1, 3627.0f }, { &apLeft, 1228.0f }, { &left2, 2673.0f },
                                 { &right1, 2111.0f }, { &apRight, 335.0f }, { &right2, 121.0f } };
    for (int i = 0; i < 7; ++i)
    {
        taps.outLeft[i] = outLeft[i].line->split (outLeft[i].design * k);
        taps.outRight[i] = outRight[i].line->split (outRight[i].design * k);
    }
}

void Plate::tick (float tL, float tR, float& bL, float& bR) noexcept
{
    size += (sizeTarget - size) * sizeCoef;
    const float k = size * ratio;
    // The -1 set by prepare differs from any positive k, so the next tick splits even if the size
    // has not moved.
    if (k != taps.k)
        splitTaps (k);

    float u = 0.5f * (tL + tR);
    u = diffusers[0].allpassSplit (u, taps.diffusers[0], inputDiffusion1);
    u = diffusers[1].allpassSplit (u, taps.diffusers[1], inputDiffusion1);
    u = diffusers[2].allpassSplit (u, taps.diffusers[2], inputDiffusion2);
    u = diffusers[3].allpassSplit (u, taps.diffusers[3], inputDiffusion2);

    // Both halves take the other's last output before either writes.
    const float dL2 = left2.readSplit (taps.left2);
    const float dR2 = right2.readSplit (taps.right2);

    {
        // decay acts here and again ahead of apLeft, and twice in the other half. At size 1 and an
        // rt60 of 2 s it is 0.5345; its fourth power, 0.0816, is the 21.8 dB due over one 0.725 s
        // loop.
        const float x = u + decay * dR2;
        lfo1Phase = wrapPhase (lfo1Phase + lfo1Step);
        const float m = sineApprox (lfo1Phase);
        const float z = modLeft.readCubic (672.0f * k + m * excursion);
        // An all-pass written out because its read position swings. z has to be read before w is
        // pushed, and the same coefficient with opposite signs keeps the gain flat at all
        // frequencies.
        const float w = x - decayDiffusion1 * z;
        modLeft.push (w);
        const float y = z + decayDiffusion1 * w;
        const float c = left1.readSplit (taps.left1);
        left1.push (y);
        dampLeft += (c - dampLeft) * (1.0f - damping);
        left2.push (apLeft.allpassSplit (decay * dampLeft, taps.apLeft, decayDiffusion2));
    }
    {
        const float x = u + decay * dL2;
        lfo2Phase = wrapPhase (lfo2Phase + lfo2Step);
        const float m = sineApprox (lfo2Phase);
        const float z = modRight.readCubic (908.0f * k + m * excursion);
        const float w = x - decayDiffusion1 * z;
        modRight.push (w);
        const float y = z + decayDiffusion1 * w;
        const float c = right1.readSplit (taps.right1);
        right1.push (y);
        dampRight += (c - dampRight) * (1.0f - damping);
        right2.push (apRight.allpassSplit (decay * dampRight, taps.apRight, decayDiffusion2));
    }

    const auto* o = taps.outLeft;
    // Three taps of the right half are added and one subtracted, then three of the left half are
    // subtracted. bR mirrors this at other distances, which makes the mono tank sound different on
    // each side.
    bL = 0.6f * (right1.readSplit (o[0]) + right1.readSplit (o[1]) - apRight.readSplit (o[2]) + right2.readSplit (o[3])
                 - left1.readSplit (o[4]) - apLeft.readSplit (o[5]) - left2.readSplit (o[6]));
    o = taps.outRight;
    bR = 0.6f * (left1.readSplit (o[0]) + left1.readSplit (o[1]) - apLeft.readSplit (o[2]) + left2.readSplit (o[3])
                 - right1.readSplit (o[4]) - apRight.readSplit (o[5]) - right2.readSplit (o[6]));
}
} // namespace TesselSpace
