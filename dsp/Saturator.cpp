#include "Saturator.h"

#include "PolyMath.h"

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

// The shaper's exact curve, for the samples whose step is too small for the quotient.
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

// 1 where x >= 0 (x = +0 included), else 0. Selects between two values are written as blends
// of such weights: the compiler turns a select into a branch, and the loop no longer
// vectorises.
[[gnu::always_inline]] inline double stepOf (double x)
{
    return 0.5 + 0.5 * std::copysign (1.0, x);
}

// ln cosh v, where bounded is v clamped to a range where polyLnCosh holds. Past 12 it is
// |v| - ln 2 to within 2e-8.
[[gnu::always_inline]] inline double lnCosh (double v, double bounded)
{
    const double a = std::abs (v), inside = stepOf (12.0 - a);
    return inside * fx::polyLnCosh (bounded) + (1.0 - inside) * (a - 0.6931472);
}

// The antiderivative of the shaper at u, without branches or calls so that a loop over a
// chunk vectorises; bounded is u clamped to +-100.
template <int mode>
[[gnu::always_inline]] inline double integralOf (double u, double bounded)
{
    if constexpr (mode == tube)
    {
        const double rising = stepOf (u), gain = rising + (1.0 - rising) * 0.6;
        return (rising + (1.0 - rising) * (0.75 / 0.36)) * lnCosh (gain * u, gain * bounded);
    }
    else if constexpr (mode == fuzz)
        return 0.5 * 0.85 * lnCosh (2.0 * u, 2.0 * bounded);
    else if constexpr (mode == clip)
    {
        const double inside = stepOf (1.0 - std::abs (u));
        return inside * (0.5 * bounded * bounded) + (1.0 - inside) * (std::abs (u) - 0.5);
    }
    else
        return lnCosh (u, bounded);
}

template <int mode>
double integralAt (double u)
{
    return integralOf<mode> (u, std::clamp (u, -100.0, 100.0));
}

double integral (int mode, double u)
{
    switch (mode)
    {
        case tube: return integralAt<tube> (u);
        case fuzz: return integralAt<fuzz> (u);
        case clip: return integralAt<clip> (u);
        default:   return integralAt<tape> (u);
    }
}

// The quotient (I(u) - I(previous u)) / du for n samples, u[-1] and integ[-1] holding the
// previous sample's; integ[0..n) is written too.
template <int mode>
[[gnu::always_inline]] inline void quotients (const double* u, double* integ, double* quotient, int n)
{
    double bounded[64];
    for (int j = 0; j < n; ++j)
        bounded[j] = std::clamp (u[j], -100.0, 100.0); // in a loop of its own, or it becomes a branch
    for (int j = 0; j < n; ++j)
        integ[j] = integralOf<mode> (u[j], bounded[j]);
    for (int j = 0; j < n; ++j)
        quotient[j] = (integ[j] - integ[j - 1]) / (u[j] - u[j - 1]);
}

// Also made for AVX-512 and AVX2; the inlining above keeps each copy's loops whole.
KORVEL_WIDE_CLONES void quotients (int mode, const double* u, double* integ, double* quotient, int n)
{
    switch (mode)
    {
        case tube: quotients<tube> (u, integ, quotient, n); break;
        case fuzz: quotients<fuzz> (u, integ, quotient, n); break;
        case clip: quotients<clip> (u, integ, quotient, n); break;
        default:   quotients<tape> (u, integ, quotient, n); break;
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

    // A chunk at a time: the gains glide sample by sample, the shaper's integrals and
    // quotients come for the whole chunk at once, then the tone and mix run sample by sample.
    constexpr int chunk = 64;
    float post[chunk];
    double u[2][chunk + 1], integ[2][chunk + 1], quotient[2][chunk];
    float* const channel[2] = { left, right };
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            u[ch][0] = lastInput[ch];
            integ[ch][0] = lastIntegral[ch];
        }
        for (int j = 0; j < n; ++j)
        {
            preGain += stepPre;
            postGain += stepPost;
            post[j] = postGain;
            for (size_t ch = 0; ch < 2; ++ch)
                u[ch][j + 1] = static_cast<double> (preGain * channel[ch][start + j]);
        }
        for (size_t ch = 0; ch < 2; ++ch)
            quotients (mode, u[ch] + 1, integ[ch] + 1, quotient[ch], n);

        for (int j = 0; j < n; ++j)
            for (size_t ch = 0; ch < 2; ++ch)
            {
                const double du = u[ch][j + 1] - u[ch][j];
                const double shaped = std::abs (du) < 0.0001 ? shape (mode, 0.5 * (u[ch][j + 1] + u[ch][j]))
                                                             : quotient[ch][j];
                const float x = channel[ch][start + j];
                const float y = static_cast<float> (shaped) * post[j];
                toneState[ch] += (y - toneState[ch]) * (1.0f - c);
                const float wet = toneState[ch] + (y - toneState[ch]) * tilt;
                channel[ch][start + j] = ((wet - x) * wetAmount + x) * outputGain;
            }
        for (size_t ch = 0; ch < 2; ++ch)
        {
            lastInput[ch] = u[ch][n];
            lastIntegral[ch] = integ[ch][n];
        }
    }

    preGain = preTarget;
    postGain = postTarget;
}
} // namespace korvel::graph::dsp
