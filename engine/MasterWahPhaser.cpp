#include "MasterWahPhaser.h"

#include <algorithm>
#include <cmath>

namespace korvel
{
namespace
{
constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;

float flush (float x) { return std::abs (x) < 1.0e-20f ? 0.0f : x; }

/** Parameter i for this segment; a non-finite value (a damaged set) reads as the row's init. */
float paramOf (const inserts::BuiltIn& fx, int i)
{
    const float v = fx.params[(size_t) i].load (std::memory_order_relaxed);
    return std::isfinite (v) ? v : inserts::param (fx.kind, i)->init;
}

float advance (float& phase, float inc)
{
    const float lfo = 0.5f + 0.5f * std::sin (kTwoPi * phase);
    phase += inc;
    if (phase >= 1.0f)
        phase -= 1.0f;
    return lfo;
}

/** Four all-pass stages; chain holds previous input and output of each, in stage order. */
float allPasses (float* chain, float a, float x)
{
    for (int k = 0; k < 4; ++k)
    {
        float& prevIn = chain[2 * k];
        float& prevOut = chain[2 * k + 1];
        const float y = flush (a * x + prevIn - a * prevOut);
        prevIn = x;
        prevOut = y;
        x = y;
    }
    return x;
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
    const float depth = paramOf (fx, 1) * 0.01f;
    const float fbk = paramOf (fx, 2) * 0.01f * 0.9f;

    auto& s = fx.state;
    float& phase = s[inserts::st::phaserPhase];
    float& fbL = s[inserts::st::phaserFeedback];
    float& fbR = s[inserts::st::phaserFeedback + 1];
    float* chainL = s.data() + inserts::st::phaserChain;
    float* chainR = chainL + 8;

    for (int i = 0; i < numSamples; ++i)
    {
        const float xL = left[i], xR = right[i];
        const float lfo = advance (phase, inc);
        const float f = std::min (0.45f * sr, 200.0f * std::pow (10.0f, lfo * depth));
        const float t = std::tan (kPi * f / sr);
        const float a = (t - 1.0f) / (t + 1.0f);

        fbL = allPasses (chainL, a, xL + fbk * fbL);
        fbR = allPasses (chainR, a, xR + fbk * fbR);
        left[i] = xL * dry + fbL * wet; // the dry part is the input before feedback
        right[i] = xR * dry + fbR * wet;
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
    float* io[2] { left, right };

    for (int i = 0; i < numSamples; ++i)
    {
        const float level = std::abs ((left[i] + right[i]) * 0.5f);
        env = level + (env - level) * (env < level ? attack : release);
        const float lfo = advance (phase, inc);
        float f = freq + env * sens * 2600.0f * 4.0f + lfo * lfoDepth * 2600.0f;
        f = std::min (0.45f * sr, std::max (80.0f, f));
        const float g = std::tan (kPi * f / sr);
        const float h = 1.0f / (1.0f + g * (g + k));

        for (int c = 0; c < 2; ++c)
        {
            const float x = io[c][i];
            const float v = (x - (k + g) * s1[c] - s2[c]) * h * g;
            const float bp = s1[c] + v;
            s1[c] = flush (bp + v);
            s2[c] = flush (s2[c] + 2.0f * g * bp);
            io[c][i] = x * dry + bp * w;
        }
    }
}
} // namespace korvel
