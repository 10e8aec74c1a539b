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

// A linear-interpolated read delaySamples behind writeIndex. In double: a position just
// below zero plus the line length would round up to the length itself in single precision.
[[gnu::always_inline]] inline float readTap (const float* line, int lineLength, int writeIndex,
                                             float delaySamples) noexcept
{
    double pos = static_cast<double> (writeIndex) - static_cast<double> (delaySamples);
    if (pos < 0.0)
        pos += lineLength;
    int i = static_cast<int> (pos);
    const float f = static_cast<float> (pos - i);
    if (i >= lineLength)
        i -= lineLength;
    const int i1 = i + 1 >= lineLength ? 0 : i + 1;
    return line[i] * (1.0f - f) + line[i1] * f;
}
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

    // The running state lives in locals through the loop: the output buffers could alias the
    // members, which would otherwise make every sample store and reload the filter states.
    float* const a = lineA.data();
    float* const b = lineB.data();
    const int length = lineLength;
    int w = writeIndex;
    float tone0 = toneState[0], tone1 = toneState[1];
    float low0 = lowCutState[0], low1 = lowCutState[1];
    float mixNow = mixSmoothed, fadeNow = fade, delayNow = curDelay, delayOld = oldDelay;
    const float step = fadeStep, glide = glideCoefficient, mixCoeff = mixCoefficient;

    // Line A takes its soft-clipped input a chunk at a time, in a loop that vectorises. A chunk
    // stays shorter than the shortest delay in play, so none of its reads reaches a sample it
    // has still to write.
    constexpr int kChunk = 64;
    float lineIn[kChunk];
    for (int j0 = 0; j0 < numSamples;)
    {
        const int reach = static_cast<int> (std::min ({ delayNow, delayOld, target })) - 2;
        const int n = std::min ({ numSamples - j0, kChunk, std::max (1, reach) });
        const int w0 = w;

        // The filters, both line writes but the clipped one, and the outputs of sample j0 + k.
        const auto echo = [&] (int k, float tapA, float tapB)
        {
            const int j = j0 + k;
            const float xL = left[j];
            const float xR = right[j];
            tone0 += (tapA - tone0) * (1.0f - cT);
            low0 += (tone0 - low0) * (1.0f - cL);
            const float echoA = tone0 - low0;
            tone1 += (tapB - tone1) * (1.0f - cT);
            low1 += (tone1 - low1) * (1.0f - cL);
            const float echoB = tone1 - low1;

            lineIn[k] = (xL + xR) * 0.5f + fb * echoB;
            b[w] = echoA;
            if (++w >= length)
                w = 0;

            left[j] = xL + (echoA + 0.2f * echoB) * mixNow;
            right[j] = xR + (echoB + 0.2f * echoA) * mixNow;
        };

        if (sync && fadeNow >= 1.0f && ! (std::abs (target - delayNow) > 0.25f))
        {
            // A steady note value: the taps keep one offset behind the write position and one
            // fraction, the same the read at each position would find.
            const double behind = -static_cast<double> (delayNow);
            const int offset = static_cast<int> (std::floor (behind));
            const float f = static_cast<float> (behind - offset);
            // Once the mix glide stops moving in float, it stays put: the loop skips it.
            const bool mixSettled = mixNow + (mix - mixNow) * mixCoeff == mixNow;
            for (int k = 0; k < n; ++k)
            {
                if (! mixSettled)
                    mixNow += (mix - mixNow) * mixCoeff;
                int i = w + offset;
                if (i < 0)
                    i += length;
                const int i1 = i + 1 >= length ? 0 : i + 1;
                echo (k, a[i] * (1.0f - f) + a[i1] * f, b[i] * (1.0f - f) + b[i1] * f);
            }
        }
        else
        {
            for (int k = 0; k < n; ++k)
            {
                mixNow += (mix - mixNow) * mixCoeff;

                if (sync)
                {
                    if (fadeNow < 1.0f)
                        fadeNow = std::min (fadeNow + step, 1.0f);
                    else if (std::abs (target - delayNow) > 0.25f)
                    {
                        // A new note value or tempo jumps over a 30 ms crossfade, without pitch change.
                        fadeNow = 0.0f;
                        delayOld = delayNow;
                        delayNow = target;
                    }
                }
                else
                {
                    if (fadeNow < 1.0f)
                        fadeNow = std::min (fadeNow + step, 1.0f);
                    delayNow += (target - delayNow) * glide; // a tape-like glide
                }

                float tapA = readTap (a, length, w, delayNow);
                float tapB = readTap (b, length, w, delayNow);
                if (fadeNow < 1.0f)
                {
                    const float oldA = readTap (a, length, w, delayOld);
                    const float oldB = readTap (b, length, w, delayOld);
                    tapA = oldA + (tapA - oldA) * fadeNow;
                    tapB = oldB + (tapB - oldB) * fadeNow;
                }
                echo (k, tapA, tapB);
            }
        }

        fx::softClipBlock (lineIn, n);
        const int beforeWrap = std::min (n, length - w0);
        std::copy (lineIn, lineIn + beforeWrap, a + w0);
        std::copy (lineIn + beforeWrap, lineIn + n, a);
        j0 += n;
    }

    writeIndex = w;
    toneState = { tone0, tone1 };
    lowCutState = { low0, low1 };
    mixSmoothed = mixNow;
    fade = fadeNow;
    curDelay = delayNow;
    oldDelay = delayOld;
}
} // namespace korvel::graph::dsp
