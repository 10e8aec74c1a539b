/*
 * Sends the input round two feedback delay loops whose all-pass chains hold low frequencies back
 * longer than high ones, so that echoes smear into chirps. prepare must run before applyBody,
 * which uses the stored rate to turn times and frequencies into lengths and coefficients; tick
 * then runs both loops and blends them into stereo.
 */
#include "ReverbSprings.h"

#include <algorithm>

namespace TesselSpace
{
namespace
{
constexpr float kLoopSeconds[2] = { 0.0383f, 0.0447f };
constexpr float kTwoPi = 6.2831853f;
} // namespace

void Springs::prepare (float sr)
{
    rate = sr;
    for (auto& l : loops)
        l.line.allocate ((int) (0.08f * sr));
    // x is one stage's delay at 0 Hz in samples. At 48000 Hz it is 4.7, the coefficient is -0.649
    // and 64 stages delay the lows by 301 samples, or 6.3 ms; scaling x with the rate keeps that
    // time constant.
    const float x = 4.7f * sr / 48000.0f;
    dispersionCoef = (1.0f - x) / (1.0f + x);
    sizeCoef = glideCoef (0.12f, sr);
}

void Springs::applyBody (const ReverbSettings& s, const BodyValues& v, bool snap)
{
    const float p = clampRange (nanToZero (s.damp), 0.0f, 1.0f);
    sizeTarget = v.sizeScale;
    if (snap)
        size = v.sizeScale;

    for (int j = 0; j < 2; ++j)
    {
        auto& l = loops[(size_t) j];
        const float t = kLoopSeconds[j];
        l.loopLength = t * rate;
        // A 38.3 ms pass at size 1 with an rt60 of 2 s gives 0.876.
        l.feedback = std::pow (10.0f, -3.0f * t * v.sizeScale / v.rt60);
        const float f1 = std::min (11000.0f * (1.0f - 0.5f * p), 0.49f * rate);
        const float f2 = std::min (35.0f, 0.49f * rate);
        l.loopLowCoef = 1.0f - std::exp (-kTwoPi * f1 / rate);
        l.dcCoef = 1.0f - std::exp (-kTwoPi * f2 / rate);
        l.outLow.setLowPass (std::min (4800.0f * (1.0f - 0.45f * p), 0.45f * rate), rate, 1.2f);
        l.outHigh.setHighPass (std::min (110.0f, 0.45f * rate), rate, 1.2f);
    }
}

void Springs::clear() noexcept
{
    for (auto& l : loops)
    {
        l.line.clear();
        l.dispersion.fill (0.0f);
        l.outputs.fill (0.0f);
        l.loopLow = l.dc = 0.0f;
        l.outLow.clear();
        l.outHigh.clear();
    }
}

void Springs::tick (float tL, float tR, float& bL, float& bR) noexcept
{
    size += (sizeTarget - size) * sizeCoef;
    const float in[2] = { 0.75f * tL + 0.25f * tR, 0.25f * tL + 0.75f * tR };
    const float a = dispersionCoef;
    float out[2];

    constexpr int lag = SpringLoop::stages - 1;
    for (int j = 0; j < 2; ++j)
    {
        auto& l = loops[(size_t) j];
        // The sample pushed last is lag samples older than the tick.
        const float d = l.line.readLinear (l.loopLength * size - (float) lag);
        l.loopLow += (d - l.loopLow) * l.loopLowCoef;
        // Tracks the content below about 35 Hz; subtracting it from the loop signal keeps a
        // constant offset from circulating.
        l.dc += (l.loopLow - l.dc) * l.dcCoef;
        // From the last stage down, so that each stage takes its neighbour's output of the
        // tick before.
        auto& y = l.outputs;
        for (int k = lag; k >= 1; --k)
        {
            const float x = y[(size_t) k - 1];
            const float o = a * x + l.dispersion[(size_t) k];
            l.dispersion[(size_t) k] = x - a * o;
            y[(size_t) k] = o;
        }
        // Stage 0 comes last because stage 1 has just used y[0] from the previous tick.
        const float x = (l.loopLow - l.dc) * l.feedback + in[j];
        y[0] = a * x + l.dispersion[0];
        l.dispersion[0] = x - a * y[0];
        l.line.push (limiter (y[lag]));
        out[j] = l.outHigh.process (l.outLow.process (d));
    }

    bL = out[0] + 0.2f * out[1];
    bR = out[1] + 0.2f * out[0];
}
} // namespace TesselSpace
