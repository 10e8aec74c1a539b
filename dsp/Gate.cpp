/*
 * Chops a stereo block in place by stepping through a 16-bit pattern at a tempo division. Each
 * sample looks up its step's bit, glides the open level towards it and scales both channels by the
 * depth-weighted gain. The phase carries over between blocks, so a stopped transport continues
 * from where the song left off.
 */
#include "Gate.h"

#include "Indexing.h"
#include "SyncDivisions.h"

#include <algorithm>
#include <cmath>

namespace korvel::graph::dsp
{
namespace
{
// exp (-1 / samples), or exp (-1) when the time is shorter than one sample.
float onePoleCoefficient (float samples)
{
    return samples > 1.0f ? std::exp (-1.0f / samples) : std::exp (-1.0f);
}
} // namespace

void Gate::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    reset();
}

void Gate::reset()
{
    phase = 0.0;
    level = 1.0f;
    depthSmoothed = 0.0f;
}

void Gate::process (float* left, float* right, int numSamples, const float*, const float*,
                    const Transport& transport, const float* params)
{
    const float depth = params[0];
    const int division = fx::truncatedIndex (params[1], 15);
    // The floor keeps the divisions by beats below finite.
    const double beats = std::max (0.001, static_cast<double> (orrery::syncDivisions[(size_t) division].beats));

    const double tempo = transport.bpm > 1.0 ? transport.bpm : 120.0;
    // Steps follow the transport's rate; a transport without one falls back to our own.
    const double transportRate = transport.sampleRate > 0.0 ? transport.sampleRate : sampleRate;
    // At 120 bpm, 48000 Hz and 0.25 beats per step this is 1/6000, so a step lasts 6000 samples.
    const double stepsPerSample = tempo / (60.0 * transportRate) / beats;

    const float sr = static_cast<float> (sampleRate);
    const float cA = onePoleCoefficient (params[2] * 0.001f * sr);
    const float cR = onePoleCoefficient (params[3] * 0.001f * sr);
    const float cD = onePoleCoefficient (0.02f * sr);

    const float maskValue = std::clamp (params[4], 0.0f, 65535.0f);
    // std::clamp lets NaN through, and converting NaN to int is undefined, hence the test first.
    const int mask = std::isnan (maskValue) ? 0 : static_cast<int> (maskValue);

    double position = transport.playing ? transport.ppq / beats : phase;

    for (int i = 0; i < numSamples; ++i)
    {
        depthSmoothed += (depth - depthSmoothed) * (1.0f - cD);
        const float target = ((mask >> fx::floorMod16 (position)) & 1) != 0 ? 1.0f : 0.0f;
        const float c = level < target ? cA : cR;
        level += (target - level) * (1.0f - c);
        // At depth 0.5 a fully closed level still passes half the signal.
        const float gain = 1.0f - (1.0f - level) * depthSmoothed;
        left[i] *= gain;
        right[i] *= gain;
        position += stepsPerSample;
    }

    if (transport.playing)
        phase = position;
    else
        phase += numSamples * stepsPerSample;

    step = fx::floorMod16 (phase);
    display.store (static_cast<float> (step), std::memory_order_relaxed);
}
} // namespace korvel::graph::dsp
