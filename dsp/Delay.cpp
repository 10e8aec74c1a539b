#include "Delay.h"

#include "Indexing.h"
#include "SoftClip.h"

#include <algorithm>
#include <cmath>

namespace korvel::graph::dsp
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;
} // namespace

void Delay::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    lineLength = sampleRate > 0.0 ? static_cast<int> (6.5 * sampleRate) + 4 : 0;
    lineA.assign ((size_t) lineLength, 0.0f);
    lineB.assign ((size_t) lineLength, 0.0f);

    if (0.06 * sampleRate > 1.0)
    {
        glideCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (0.06 * sampleRate)));
        fadeStep = static_cast<float> (1.0 / (0.03 * sampleRate));
        mixCoefficient = static_cast<float> (1.0 - std::exp (-1.0 / (0.02 * sampleRate)));
    }
    else
    {
        glideCoefficient = static_cast<float> (1.0 - std::exp (-1.0));
        fadeStep = 1.0f;
        mixCoefficient = static_cast<float> (1.0 - std::exp (-1.0));
    }

    curDelay = -1.0f;
    mixSmoothed = 0.0f;
    writeIndex = 0;
    restCount = 0;
    toneState = {};
    lowCutState = {};
}

void Delay::reset()
{
    std::fill (lineA.begin(), lineA.end(), 0.0f);
    std::fill (lineB.begin(), lineB.end(), 0.0f);
    curDelay = -1.0f;
    mixSmoothed = 0.0f;
    writeIndex = 0;
    restCount = 0;
    toneState = {};
    lowCutState = {};
}

float Delay::readTap (const std::vector<float>& line, float delaySamples) const noexcept
{
    // In double: a position just below zero plus the line length would round up to the
    // length itself in single precision.
    double pos = static_cast<double> (writeIndex) - static_cast<double> (delaySamples);
    if (pos < 0.0)
        pos += lineLength;
    int i = static_cast<int> (pos);
    const float f = static_cast<float> (pos - i);
    if (i >= lineLength)
        i -= lineLength;
    const int i1 = i + 1 >= lineLength ? 0 : i + 1;
    return line[(size_t) i] * (1.0f - f) + line[(size_t) i1] * f;
}

void Delay::process (float* left, float* right, int numSamples, const float*, const float*,
                     const Transport& transport, const float* params)
{
    if (lineLength < 5)
        return;

    const float mix = params[5];
    if (! (mix > 0.0f) && mixSmoothed < 0.0001f)
    {
        // Resting: the lines keep their echoes until a whole line length has passed.
        if (restCount < lineLength)
        {
            restCount += numSamples;
            if (restCount >= lineLength)
            {
                std::fill (lineA.begin(), lineA.end(), 0.0f);
                std::fill (lineB.begin(), lineB.end(), 0.0f);
            }
        }
        mixSmoothed = 0.0f;
        curDelay = -1.0f;
        return;
    }
    restCount = 0;

    const bool sync = params[0] > 0.5f;
    double seconds;
    if (sync)
    {
        const double tempo = transport.bpm > 1.0 ? transport.bpm : 120.0;
        const int note = fx::truncatedIndex (params[1], 13);
        seconds = kDelayNotes[(size_t) note].beats * 60.0 / tempo;
    }
    else
    {
        seconds = params[2] * 0.001;
    }
    const float sr = static_cast<float> (sampleRate);
    const float maxDelay = static_cast<float> (lineLength - 3);
    float target = static_cast<float> (seconds) * sr;
    target = std::isnan (target) ? 2.0f : std::min (maxDelay, std::max (2.0f, target));

    if (curDelay < 0.0f)
    {
        oldDelay = curDelay = target;
        fade = 1.0f;
    }

    const float toneHz = std::min (0.45f * sr, std::max (200.0f, params[4]));
    const float cT = static_cast<float> (std::exp (-kTwoPi * toneHz / sr));
    const float cL = static_cast<float> (std::exp (-kTwoPi * 110.0 / sr));
    const float fb = std::clamp (params[3], 0.0f, 0.95f);

    for (int j = 0; j < numSamples; ++j)
    {
        const float xL = left[j];
        const float xR = right[j];
        mixSmoothed += (mix - mixSmoothed) * mixCoefficient;

        if (sync)
        {
            if (fade < 1.0f)
                fade = std::min (fade + fadeStep, 1.0f);
            else if (std::abs (target - curDelay) > 0.25f)
            {
                // A new note value or tempo jumps over a 30 ms crossfade, without pitch change.
                fade = 0.0f;
                oldDelay = curDelay;
                curDelay = target;
            }
        }
        else
        {
            if (fade < 1.0f)
                fade = std::min (fade + fadeStep, 1.0f);
            curDelay += (target - curDelay) * glideCoefficient; // a tape-like glide
        }

        float tapA = readTap (lineA, curDelay);
        float tapB = readTap (lineB, curDelay);
        if (fade < 1.0f)
        {
            const float oldA = readTap (lineA, oldDelay);
            const float oldB = readTap (lineB, oldDelay);
            tapA = oldA + (tapA - oldA) * fade;
            tapB = oldB + (tapB - oldB) * fade;
        }

        toneState[0] += (tapA - toneState[0]) * (1.0f - cT);
        lowCutState[0] += (toneState[0] - lowCutState[0]) * (1.0f - cL);
        const float echoA = toneState[0] - lowCutState[0];
        toneState[1] += (tapB - toneState[1]) * (1.0f - cT);
        lowCutState[1] += (toneState[1] - lowCutState[1]) * (1.0f - cL);
        const float echoB = toneState[1] - lowCutState[1];

        lineA[(size_t) writeIndex] = fx::softClip ((xL + xR) * 0.5f + fb * echoB);
        lineB[(size_t) writeIndex] = echoA;
        if (++writeIndex >= lineLength)
            writeIndex = 0;

        left[j] = xL + (echoA + 0.2f * echoB) * mixSmoothed;
        right[j] = xR + (echoB + 0.2f * echoA) * mixSmoothed;
    }
}
} // namespace korvel::graph::dsp
