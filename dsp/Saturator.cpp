#include "Saturator.h"

#include <algorithm>
#include <cmath>

namespace korvel::graph
{
const char* satModeName (int mode)
{
    static constexpr const char* names[] = { "Tape", "Tube", "Fuzz", "Clip" };
    return mode >= 0 && mode < 4 ? names[mode] : "";
}
} // namespace korvel::graph

namespace korvel::graph::dsp
{
namespace
{
enum Shape { tape, tube, fuzz, clip };

double lncosh (double u)
{
    const double a = std::abs (u);
    return a <= 12.0 ? std::log (std::cosh (u)) : a - 0.6931472;
}

double shape (int mode, double u)
{
    switch (mode)
    {
        case tube: return u >= 0.0 ? std::tanh (u) : 1.25 * std::tanh (0.6 * u);
        case fuzz: return 0.85 * std::tanh (2.0 * u);
        case clip: return std::clamp (u, -1.0, 1.0);
        default:   return std::tanh (u);
    }
}

double integral (int mode, double u)
{
    switch (mode)
    {
        case tube: return u >= 0.0 ? lncosh (u) : (0.75 / 0.36) * lncosh (0.6 * u);
        case fuzz: return 0.5 * 0.85 * lncosh (2.0 * u);
        case clip: return std::abs (u) <= 1.0 ? 0.5 * u * u : std::abs (u) - 0.5;
        default:   return lncosh (u);
    }
}

int shapeOf (float modeParam)
{
    if (std::isnan (modeParam))
        return tape;
    const long m = std::lround (std::clamp (modeParam, -1.0f, 4.0f));
    return m < 1 ? tape : m > 2 ? clip : static_cast<int> (m);
}
} // namespace

void Saturator::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate > 0.0 ? static_cast<float> (newSampleRate) : 48000.0f;
    reset();
}

void Saturator::reset()
{
    lastInput = {};
    lastIntegral = {};
    toneState = {};
    preGain = -1.0f;
}

void Saturator::process (float* left, float* right, int numSamples, const float*, const float*,
                         const Transport&, const float* params)
{
    const int mode = shapeOf (params[0]);
    const float drive = std::clamp (params[1], 0.0f, 1.0f);
    float wetAmount = std::clamp (params[3], 0.0f, 1.0f);
    if (10.0f * drive <= 1.0f)
        wetAmount *= 10.0f * drive; // fades in over the first tenth of the Drive range
    const float outputGain = std::pow (10.0f, 0.05f * params[4]);

    const float preTarget = std::pow (10.0f, 1.5f * drive);
    const float postTarget = std::pow (preTarget, -0.85f);
    if (preGain < 0.0f)
    {
        preGain = preTarget;
        postGain = postTarget;
    }

    const float c = std::exp (-2.0f * 3.14159265358979f * 3000.0f / sampleRate);
    const float tilt = std::clamp (params[2], -1.0f, 1.0f) + 1.0f;
    const float ramp = static_cast<float> (std::max (numSamples, 1));
    const float stepPre = (preTarget - preGain) / ramp;
    const float stepPost = (postTarget - postGain) / ramp;

    // The integral of the previous sample under this block's shaper: after a Mode change
    // the old shaper's integral would make the first quotient a spike of any size.
    for (int ch = 0; ch < 2; ++ch)
        lastIntegral[(size_t) ch] = integral (mode, lastInput[(size_t) ch]);

    float* const channel[2] = { left, right };
    for (int j = 0; j < numSamples; ++j)
    {
        preGain += stepPre;
        postGain += stepPost;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            const float x = channel[ch][j];
            const double u = static_cast<double> (preGain * x);
            const double du = u - lastInput[ch];
            const double integ = integral (mode, u);
            const double shaped = std::abs (du) < 0.0001 ? shape (mode, 0.5 * (u + lastInput[ch]))
                                                         : (integ - lastIntegral[ch]) / du;
            lastIntegral[ch] = integ;
            lastInput[ch] = u;

            const float y = static_cast<float> (shaped) * postGain;
            toneState[ch] += (y - toneState[ch]) * (1.0f - c);
            const float wet = toneState[ch] + (y - toneState[ch]) * tilt;
            channel[ch][j] = ((wet - x) * wetAmount + x) * outputGain;
        }
    }

    preGain = preTarget;
    postGain = postTarget;
}
} // namespace korvel::graph::dsp
