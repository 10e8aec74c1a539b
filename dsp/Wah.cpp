#include "Wah.h"

#include <algorithm>
#include <cmath>

namespace korvel::graph::dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
} // namespace

void Wah::prepare (double newRate, int)
{
    sampleRate = newRate > 0.0 ? newRate : 48000.0;
    reset();
}

void Wah::reset()
{
    s2L = s1L = s2R = s1R = 0.0f;
    envelope = 0.0f;
    lfoPhase = 0.0;
}

void Wah::process (float* left, float* right, int numSamples, const float*, const float*,
                   const Transport&, const float* params)
{
    if (params == nullptr || numSamples <= 0)
        return;

    const float sensitivity = params[0];
    const double lfoStep = params[1] / sampleRate;
    const float lfoDepth = params[2];
    const float frequency = params[3];
    const float k = std::clamp (1.4f - 1.3f * params[4], 0.1f, 1.4f);
    const float m = params[5];
    const float dry = std::cos (m * 0.5f * static_cast<float> (kPi));
    const float wet = std::sin (m * 0.5f * static_cast<float> (kPi));

    const float attack = static_cast<float> (std::exp (-1.0 / (0.005 * sampleRate)));
    const float release = static_cast<float> (std::exp (-1.0 / (0.12 * sampleRate)));
    const float piOverRate = static_cast<float> (kPi / sampleRate);
    const float topHz = static_cast<float> (0.45 * sampleRate);
    const float bottomG = std::tan (piOverRate * 80.0f);

    for (int i = 0; i < numSamples; ++i)
    {
        const float xL = left[i];
        const float xR = right[i];

        const float in = std::abs ((xL + xR) * 0.5f);
        const float c = envelope < in ? attack : release;
        envelope = (envelope - in) * c + in;

        const float lfo = static_cast<float> (std::sin (2.0 * kPi * lfoPhase));
        lfoPhase += lfoStep;
        if (lfoPhase >= 1.0)
            lfoPhase -= 1.0;

        const float fc = frequency + 10400.0f * sensitivity * envelope + 1300.0f * lfoDepth * (1.0f + lfo);
        const float g = fc < 80.0f ? bottomG : std::tan (piOverRate * std::min (fc, topHz));
        const float kg = k + g;
        const float norm = 1.0f / (1.0f + g * kg);

        // One trapezoidal state-variable step; k * band peaks at unity.
        const auto step = [&] (float x, float& s1, float& s2)
        {
            const float h = (x - kg * s1 - s2) * norm;
            const float band = s1 + g * h;
            s1 = band + g * h;
            s2 = s2 + 2.0f * g * band;
            return x * dry + k * band * wet;
        };
        left[i] = step (xL, s1L, s2L);
        right[i] = step (xR, s1R, s2R);
    }
}
} // namespace korvel::graph::dsp
