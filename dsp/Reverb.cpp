/*
 * Feeds block parameters to the stereo reverb engine and blends its output into the buffers in
 * place. The first five parameters reach the engine when one differs from the last set sent; the
 * sixth stays here as the mix, ramped over the block. prepare must run before process, since it
 * sizes the engine's lines. A mix at rest on 0 leaves the input untouched, after one clear so that
 * no old tail returns later.
 */
#include "Reverb.h"

#include <algorithm>
#include <cmath>

namespace korvel
{
const char* reverbVoicingName (int voicing) noexcept
{
    static constexpr const char* names[] = { "Plate", "Hall", "Room", "Chamber", "Cathedral",
                                             "Spring", "Vintage", "Shimmer", "Greyhole" };
    return voicing >= 0 && voicing <= 8 ? names[voicing] : "";
}
} // namespace korvel

namespace korvel::graph::dsp
{
namespace
{
TesselSpace::ReverbSettings constructionSettings()
{
    TesselSpace::ReverbSettings s;
    s.voicing = 0;
    s.size = 0.5f;
    s.decay = 0.5f;
    s.damp = 0.5f;
    s.preDelayMs = 10.0f;
    s.erOffset = 0.0f;
    s.erSize = 0.5f;
    s.tilt = 0.0f;
    s.diffusion = 0.6f;
    s.modulation = 0.25f;
    return s;
}
} // namespace

Reverb::Reverb()
{
    // The engine is not prepared yet, so it just stores these; its own prepare applies them.
    engine.set (constructionSettings(), true);
}

void Reverb::prepare (double sampleRate, int)
{
    engine.prepare (sampleRate > 0.0 ? (float) sampleRate : 48000.0f);
    // No voicing in 0..8 equals -1, so the next block sends its settings again, and firstSettings
    // makes them jump.
    lastParams.fill (-1.0f);
    mixNow = 0.0f;
    cleared = true;
    firstSettings = true;
}

void Reverb::reset()
{
    engine.clear();
    mixNow = 0.0f;
}

void Reverb::process (float* left, float* right, int numSamples, const float*, const float*,
                      const Transport&, const float* params)
{
    bool changed = false;
    for (size_t i = 0; i < 5; ++i)
        changed = changed || ! (params[i] == lastParams[i]); // a NaN always differs

    if (changed)
    {
        // Clamped as a float before rounding: every finite value rounds as it would unclamped,
        // NaN counts as Plate and the infinities as the ends.
        const float p0 = TesselSpace::clampRange (TesselSpace::nanToZero (params[0]), 0.0f, 8.0f);
        const int voicing = (int) std::lround (p0);
        TesselSpace::ReverbSettings s;
        s.voicing = voicing;
        s.size = params[1];
        s.decay = params[2];
        s.damp = params[3];
        s.preDelayMs = params[4];
        s.erOffset = voicing <= 7 ? 0.25f : 0.0f;
        s.erSize = 0.5f;
        s.tilt = 0.0f;
        s.diffusion = 0.6f;
        s.modulation = 0.25f;
        engine.set (s, firstSettings);
        firstSettings = false;
        for (size_t i = 0; i < 5; ++i)
            lastParams[i] = params[i];
    }

    const float m = TesselSpace::clampRange (TesselSpace::nanToZero (params[5]), 0.0f, 1.0f);

    if (m == 0.0f && mixNow <= 0.00001f)
    {
        if (! cleared)
        {
            engine.clear();
            cleared = true;
        }
        mixNow = 0.0f;
        return;
    }

    cleared = false;
    // The ramp continues from the last block's end: from 0 to 1 over 64 samples a step is 1/64.
    // Setting mixNow to m after the loop removes the rounding error; an empty block divides by 1,
    // not 0.
    const float step = (m - mixNow) / (float) std::max (numSamples, 1);
    for (int i = 0; i < numSamples; ++i)
    {
        const float xL = left[i], xR = right[i];
        float wL, wR;
        engine.tick (xL, xR, wL, wR);
        mixNow += step;
        left[i] = xL + (wL - xL) * mixNow;
        right[i] = xR + (wR - xR) * mixNow;
    }
    mixNow = m;
}
} // namespace korvel::graph::dsp
