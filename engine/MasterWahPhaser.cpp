#include "MasterWahPhaser.h"

#include "../dsp/PolyMath.h"

#include <algorithm>
#include <cmath>

namespace korvel
{
namespace
{
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;
// Coefficients are made a chunk at a time in loops that vectorise, then the filters run
// through the chunk.
constexpr int kChunk = 64;

float flush (float x) { return std::abs (x) < 1.0e-20f ? 0.0f : x; }

/** Parameter i for this segment; a non-finite value (a damaged set) reads as the row's init. */
float paramOf (const inserts::BuiltIn& fx, int i)
{
    const float v = fx.params[(size_t) i].load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : inserts::param (fx.kind, i)->init;
}

/** The LFO's angles for n samples, advancing phase. */
void advance (float& phase, float inc, float* angle, int n)
{
    for (int i = 0; i < n; ++i)
    {
        angle[i] = kTwoPi * phase;
        phase += inc;
        if (phase >= 1.0f)
            phase -= 1.0f;
    }
}

float lfoAt (float angle) { return 0.5f + 0.5f * static_cast<float> (fx::polySin (angle)); }

float tanOf (float x) { return static_cast<float> (fx::polyTan (x)); }

/** The Phaser's all-pass coefficient at each LFO angle. */
KORVEL_WIDE_CLONES void phaserCoefficients (const float* angle, float depth, float sr, float* coefficient, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float lfo = lfoAt (angle[i]);
        const float f = std::min (0.45f * sr, 200.0f * static_cast<float> (fx::polyExp10Unit (lfo * depth)));
        const float t = tanOf (kPi * f / sr);
        coefficient[i] = (t - 1.0f) / (t + 1.0f);
    }
}

/** The Wah's filter gain and its normaliser at each LFO angle and envelope value. */
KORVEL_WIDE_CLONES void wahGains (const float* angle, const float* envelope, float freq, float sens, float lfoDepth,
                                  float k, float sr, float* gain, float* norm, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float lfo = lfoAt (angle[i]);
        float f = freq + envelope[i] * sens * 2600.0f * 4.0f + lfo * lfoDepth * 2600.0f;
        f = std::min (0.45f * sr, std::max (80.0f, f));
        const float g = tanOf (kPi * f / sr);
        gain[i] = g;
        norm[i] = 1.0f / (1.0f + g * (g + k));
    }
}
} // namespace

void processMasterPhaser (inserts::BuiltIn& fx, float* left, float* right, int numSamples)
{
    const float mix = paramOf (fx, 3) * 0.01f;
    if (mix <= 0.0f)
        return;
    const float theta = mix * kPi * 0.5f;
    const float dry = std::cos (theta), wet = std::sin (theta);
    const float sr = fx.sampleRate;
    const float inc = paramOf (fx, 0) / sr;
    const float depth = std::clamp (paramOf (fx, 1) * 0.01f, 0.0f, 1.0f); // 10^x wants 0..1
    const float fbk = paramOf (fx, 2) * 0.01f * 0.9f;

    auto& s = fx.state;
    float& phase = s[inserts::st::phaserPhase];
    float* chainState = s.data() + inserts::st::phaserChain; // L stages, then R

    float angle[kChunk], coefficient[kChunk];
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        advance (phase, inc, angle, n);
        phaserCoefficients (angle, depth, sr, coefficient, n);

        // Both sides in one pass, side by side so that their serial chains overlap; the state
        // in locals, which the buffers cannot alias. Tiny values are flushed at the chunk's end:
        // the stages decay too slowly to reach the denormal range within a chunk.
        float* l = left + start;
        float* r = right + start;
        float cL[8], cR[8];
        std::copy (chainState, chainState + 8, cL);
        std::copy (chainState + 8, chainState + 16, cR);
        float fbL = s[inserts::st::phaserFeedback], fbR = s[inserts::st::phaserFeedback + 1];
        for (int i = 0; i < n; ++i)
        {
            const float a = coefficient[i];
            const float xL = l[i], xR = r[i];
            float yL = xL + fbk * fbL;
            float yR = xR + fbk * fbR;
            for (int k = 0; k < 4; ++k)
            {
                const float outL = a * yL + cL[2 * k] - a * cL[2 * k + 1];
                const float outR = a * yR + cR[2 * k] - a * cR[2 * k + 1];
                cL[2 * k] = yL;
                cL[2 * k + 1] = outL;
                cR[2 * k] = yR;
                cR[2 * k + 1] = outR;
                yL = outL;
                yR = outR;
            }
            fbL = yL;
            fbR = yR;
            l[i] = xL * dry + fbL * wet; // the dry part is the input before feedback
            r[i] = xR * dry + fbR * wet;
        }
        std::transform (cL, cL + 8, chainState, flush);
        std::transform (cR, cR + 8, chainState + 8, flush);
        s[inserts::st::phaserFeedback] = flush (fbL);
        s[inserts::st::phaserFeedback + 1] = flush (fbR);
    }
}

void processMasterWah (inserts::BuiltIn& fx, float* left, float* right, int numSamples)
{
    const float mix = paramOf (fx, 5) * 0.01f;
    if (mix <= 0.0f)
        return;
    const float theta = mix * kPi * 0.5f;
    const float dry = std::cos (theta), wetGain = std::sin (theta);
    const float sr = fx.sampleRate;
    const float k = std::clamp (1.4f - paramOf (fx, 4) * 0.01f * 1.3f, 0.1f, 1.4f);
    const float w = 2.0f * k * wetGain; // the band-pass peaks at 1/k
    const float attack = std::exp (-1.0f / (0.005f * sr));
    const float release = std::exp (-1.0f / (0.12f * sr));
    const float inc = paramOf (fx, 1) / sr;
    const float sens = paramOf (fx, 0) * 0.01f;
    const float lfoDepth = paramOf (fx, 2) * 0.01f;
    const float freq = paramOf (fx, 3);

    auto& s = fx.state;
    float& phase = s[inserts::st::wahPhase];
    float& env = s[inserts::st::wahEnvelope];
    float* s2 = s.data() + inserts::st::wahFilter; // L, R
    float* s1 = s2 + 2;                             // L, R

    float angle[kChunk], envelope[kChunk], gain[kChunk], norm[kChunk];
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float* l = left + start;
        float* r = right + start;
        // The follower reads the input, so it runs ahead of the filter through the chunk.
        for (int i = 0; i < n; ++i)
        {
            const float level = std::abs ((l[i] + r[i]) * 0.5f);
            env = level + (env - level) * (env < level ? attack : release);
            envelope[i] = env;
        }
        advance (phase, inc, angle, n);
        wahGains (angle, envelope, freq, sens, lfoDepth, k, sr, gain, norm, n);

        float s1L = s1[0], s1R = s1[1], s2L = s2[0], s2R = s2[1];
        for (int i = 0; i < n; ++i)
        {
            const float g = gain[i], h = norm[i];
            const float xL = l[i], xR = r[i];
            const float vL = (xL - (k + g) * s1L - s2L) * h * g;
            const float vR = (xR - (k + g) * s1R - s2R) * h * g;
            const float bpL = s1L + vL, bpR = s1R + vR;
            s1L = bpL + vL;
            s1R = bpR + vR;
            s2L = s2L + 2.0f * g * bpL;
            s2R = s2R + 2.0f * g * bpR;
            l[i] = xL * dry + bpL * w;
            r[i] = xR * dry + bpR * w;
        }
        // Tiny values are flushed here, as in the Phaser.
        s1[0] = flush (s1L);
        s1[1] = flush (s1R);
        s2[0] = flush (s2L);
        s2[1] = flush (s2R);
    }
}
} // namespace korvel
