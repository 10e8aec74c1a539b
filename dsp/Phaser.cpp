#include "Phaser.h"

#include <algorithm>
#include <cmath>

namespace korvel::graph::dsp
{
namespace
{
constexpr float kTwoPi = 6.28318530717958647692f;
constexpr double kPi = 3.14159265358979323846;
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

    const float piOverRate = static_cast<float> (kPi / sampleRate);
    float* channels[] = { left, right };
    for (int i = 0; i < numSamples; ++i)
    {
        const float lfo = std::sin (lfoAngle);
        lfoAngle += lfoStep;
        if (lfoAngle > kTwoPi)
            lfoAngle -= kTwoPi;

        const float corner = 200.0f * std::pow (10.0f, (0.5f * lfo + 0.5f) * depth);
        const float t = std::tan (piOverRate * corner);
        const float a = (t - 1.0f) / (t + 1.0f);

        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = channels[ch];
            const float in = x[i];
            float y = in + feedback * lastOut[(size_t) ch];
            for (auto& s : stages[(size_t) ch])
            {
                const float out = a * y + s.lastIn - a * s.lastOut;
                s.lastIn = y;
                s.lastOut = out;
                y = out;
            }
            lastOut[(size_t) ch] = y;
            x[i] = in * dry + y * wet;
        }
    }
}
} // namespace korvel::graph::dsp
