/*
 * Sweeps a resonant band-pass over both channels in place, in chunks of up to 64 samples. Each
 * chunk goes through envelope and LFO phase, then centre frequencies, then filter gains, and last
 * the filters, which share one gain per sample between left and right. The envelope must be read
 * before the filters overwrite the chunk. Envelope, phase and two states per channel carry over
 * between chunks and blocks.
 */
#include "Wah.h"

#include "PolyMath.h"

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
    // k is the damping, the inverse of Q: parameter 4 at 0 gives 1.4, at 0.5 gives 0.75 and at 1
    // gives 0.1, the narrowest peak.
    const float k = std::clamp (1.4f - 1.3f * params[4], 0.1f, 1.4f);
    const float m = params[5];
    const float dry = std::cos (m * 0.5f * static_cast<float> (kPi));
    const float wet = std::sin (m * 0.5f * static_cast<float> (kPi));

    const float attack = static_cast<float> (std::exp (-1.0 / (0.005 * sampleRate)));
    const float release = static_cast<float> (std::exp (-1.0 / (0.12 * sampleRate)));
    const float piOverRate = static_cast<float> (kPi / sampleRate);
    const float topHz = static_cast<float> (0.45 * sampleRate);
    const float bottomG = std::tan (piOverRate * 80.0f);

    // The follower and the LFO do not hear the filter, so a chunk of filter coefficients is
    // made first, its tangents in a loop that vectorises, then both filters run through it.
    constexpr int chunk = 64;
    float level[chunk], centre[chunk], angle[chunk], gain[chunk];
    double phase[chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        float* l = left + start;
        float* r = right + start;
        for (int i = 0; i < n; ++i)
        {
            // The follower hears the mean of both channels, so opposite phases cancel and do not
            // open the filter.
            const float in = std::abs ((l[i] + r[i]) * 0.5f);
            const float c = envelope < in ? attack : release;
            envelope = (envelope - in) * c + in;
            level[i] = envelope;
            phase[i] = lfoPhase;
            lfoPhase += lfoStep;
            // One subtraction is enough as long as the LFO advances by less than a cycle per
            // sample.
            if (lfoPhase >= 1.0)
                lfoPhase -= 1.0;
        }
        for (int i = 0; i < n; ++i)
        {
            const float lfo = static_cast<float> (fx::polySin (2.0 * kPi * phase[i]));
            // The LFO term runs from 0 to 2600 Hz times its depth. With frequency 400, sensitivity
            // 0.5, level 0.1 and no LFO, the centre is 400 + 520 = 920 Hz.
            centre[i] = frequency + 10400.0f * sensitivity * level[i] + 1300.0f * lfoDepth * (1.0f + lfo);
        }
        // The choices stay out of the loops that vectorise.
        for (int i = 0; i < n; ++i)
            angle[i] = piOverRate * std::min (centre[i], topHz);
        for (int i = 0; i < n; ++i)
            gain[i] = static_cast<float> (fx::polyTan (angle[i]));
        // Centres below 80 Hz are held there by taking the gain computed for 80 Hz.
        for (int i = 0; i < n; ++i)
            gain[i] = centre[i] < 80.0f ? bottomG : gain[i];

        // One trapezoidal state-variable step; k * band peaks at unity.
        const auto step = [&] (float x, float g, float kg, float norm, float& s1, float& s2)
        {
            // h already includes this sample's own feedback, hence norm = 1 / (1 + g (k + g)). It
            // needs both old states, and band the old s1, so the states are written afterwards.
            const float h = (x - kg * s1 - s2) * norm;
            const float band = s1 + g * h;
            s1 = band + g * h;
            s2 = s2 + 2.0f * g * band;
            return x * dry + k * band * wet;
        };
        for (int i = 0; i < n; ++i)
        {
            const float g = gain[i];
            const float kg = k + g;
            const float norm = 1.0f / (1.0f + g * kg);
            l[i] = step (l[i], g, kg, norm, s1L, s2L);
            r[i] = step (r[i], g, kg, norm, s1R, s2R);
        }
    }
}
} // namespace korvel::graph::dsp
