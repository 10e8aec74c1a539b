#include "Phaser.h"

#include "PolyMath.h"

#include <algorithm>
#include <cmath>

namespace korvel::graph::dsp
{
namespace
{
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr double kPi = 3.14159265358979323846;

// The all-pass coefficient of each sample's corner, from its LFO angle.
KORVEL_WIDE_CLONES void coefficients (const float* angle, float depth, float piOverRate, float* coefficient, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float lfo = static_cast<float> (fx::polySin (angle[i]));
        const float corner = 200.0f * static_cast<float> (fx::polyExp10Unit ((0.5f * lfo + 0.5f) * depth));
        const float t = static_cast<float> (fx::polyTan (piOverRate * corner));
        coefficient[i] = (t - 1.0f) / (t + 1.0f);
    }
}
} // namespace

void Phaser::prepare (double newRate, int)
{
    sampleRate = newRate > 0.0 ? newRate : 48000.0;
    lfoAngle = 0.0f;
    reset();
}

void Phaser::reset()
{
    stages = {};
    lastOut = {};
}

void Phaser::process (float* left, float* right, int numSamples, const float*, const float*,
                      const Transport&, const float* params)
{
    if (params == nullptr || numSamples <= 0)
        return;

    const float rate = std::clamp (params[0], 0.05f, 4.0f);
    lfoStep = static_cast<float> (2.0 * kPi * rate / sampleRate);
    const float depth = std::clamp (params[1], 0.0f, 1.0f);
    const float feedback = std::clamp (params[2], 0.0f, 0.9f);
    const float m = params[3];
    float dry = 1.0f, wet = 0.0f;
    if (m > 1.0f)
    {
        dry = std::cos (0.5f * static_cast<float> (kPi));
        wet = 1.0f;
    }
    else if (m >= 0.0f)
    {
        dry = std::cos (m * 0.5f * static_cast<float> (kPi));
        wet = std::sin (m * 0.5f * static_cast<float> (kPi));
    }

    // The corner's coefficient depends only on the LFO, so a chunk of coefficients is made
    // first in a loop that vectorises, then the stages run through the chunk.
    const float piOverRate = static_cast<float> (kPi / sampleRate);
    constexpr int chunk = 64;
    float angle[chunk], coefficient[chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            angle[i] = lfoAngle;
            lfoAngle += lfoStep;
            if (lfoAngle > kTwoPi)
                lfoAngle -= kTwoPi;
        }
        coefficients (angle, depth, piOverRate, coefficient, n);

        // Both chains in one pass, each a serial chain, side by side so that they overlap;
        // the state in locals, which the buffers cannot alias.
        float* l = left + start;
        float* r = right + start;
        std::array<std::array<AllPass, 4>, 2> chain = stages;
        float fedL = lastOut[0], fedR = lastOut[1];
        for (int i = 0; i < n; ++i)
        {
            const float a = coefficient[i];
            const float inL = l[i], inR = r[i];
            float yL = inL + feedback * fedL;
            float yR = inR + feedback * fedR;
            for (size_t s = 0; s < 4; ++s)
            {
                auto& sL = chain[0][s];
                auto& sR = chain[1][s];
                // Grouped so that only a * y waits on the stage before.
                const float outL = a * yL + (sL.lastIn - a * sL.lastOut);
                const float outR = a * yR + (sR.lastIn - a * sR.lastOut);
                sL = { yL, outL };
                sR = { yR, outR };
                yL = outL;
                yR = outR;
            }
            fedL = yL;
            fedR = yR;
            l[i] = inL * dry + yL * wet;
            r[i] = inR * dry + yR * wet;
        }
        stages = chain;
        lastOut = { fedL, fedR };
    }
}
} // namespace korvel::graph::dsp
