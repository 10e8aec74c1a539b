/*
 * Processes a stereo block in place through three separate stages: a tanh-style drive with tilt
 * tone, a mid/side width control with optional mono bass, and a peak limiter. Each stage reads its
 * settings by index, glides from the values kept at the end of the previous block and stores the
 * new ones for the next. With snap set, the glide starts at the target instead. Meters are atomics
 * that the stages push upwards. prepare must run first, since it sets the sample rate and the tone
 * coefficient.
 */
#include "MasterEffects.h"

#include "FastTanh.h"

#include <algorithm>
#include <cmath>

namespace Halvard
{
namespace
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr int kChunk = 64; // samples of glide values made at a time

    float dbToGain (float db) { return std::pow (10.0f, db / 20.0f); }

    /** A value moving linearly from prev to target over n samples, reaching it at the last. */
    struct Glide
    {
        Glide (float prevValue, float targetValue, int n)
            : prev (prevValue), delta (targetValue - prevValue), scale (n > 0 ? 1.0f / (float) n : 0.0f),
              moving (targetValue != prevValue)
        {
        }
        float at (int j) const { return prev + delta * ((float) j * scale); } // j = 1..n

        // A false moving flag lets the drive compute its normalising factor once instead of for
        // every sample.
        float prev, delta, scale;
        bool moving;
    };

    /** The Drive's shaper on both sides of a chunk, for the tone filter to read. */
    KORVEL_WIDE_CLONES void shape (const float* left, const float* right, const float* k, const float* norm,
                                   float* shapedL, float* shapedR, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            shapedL[i] = korvel::fx::fastTanhBranchless (k[i] * left[i]) * norm[i];
            shapedR[i] = korvel::fx::fastTanhBranchless (k[i] * right[i]) * norm[i];
        }
    }

    // Holds the highest value seen until something else lowers the meter.
    void raise (std::atomic<float>& meter, float value)
    {
        if (value > meter.load (std::memory_order_relaxed))
            meter.store (value, std::memory_order_relaxed);
    }
} // namespace

MasterEffects::MasterEffects() : settings (masterSpecs())
{
    pushedParams.fill (-1.0e9f);
}

void MasterEffects::prepare (double rate, int blockSize)
{
    sampleRate = rate > 0.0 ? rate : 48000.0;
    const auto size = (size_t) std::max (blockSize, 64);
    workLeft.assign (size, 0.0f);
    workRight.assign (size, 0.0f);
    // One-pole low-pass step for 800 Hz, the split between the drive's low and high tone bands;
    // about 0.099 at 48000 Hz.
    toneCoefficient = (float) (1.0 - std::exp (-2.0 * kPi * 800.0 / sampleRate));
    reset();
    snapNext = true;
}

// Clears filter, limiter and meter state but leaves the glide start values alone; a stage called
// with snap replaces those.
void MasterEffects::reset()
{
    toneState = {};
    hpState = {};
    bassHz = 0.0f;
    limGain = 1.0f;
    holdCount = 0;
    reductionDb = 0.0f;
    driveMeter.store (0.0f);
    reductionPeak.store (0.0f);
    levelPeak.store (-100.0f);

    driveActive = false;
    widthActive = false;
    limiterActive = true;
    corrLR = corrLL = corrRR = 0.0;
    correlation.store (1.0f);
    for (auto& s : scopeMid)
        s.store (0.0f, std::memory_order_relaxed);
    for (auto& s : scopeSide)
        s.store (0.0f, std::memory_order_relaxed);
    scopeIndex.store (0);
    scopeCount = 0;
}

void MasterEffects::drive (float* left, float* right, int n, const MasterSettings& s, bool snap)
{
    // The clamp keeps k between 0.3 and about 4.75, never 0, so dividing by the shaper's value at
    // k is sound.
    const float k = 0.3f * dbToGain (std::clamp (s[59], 0.0f, 24.0f));
    const float t = std::clamp (s[60] / 100.0f, -1.0f, 1.0f);
    // A setting of 100 lowers the lows by 4 dB and raises the highs by 4 dB; -100 does the
    // reverse.
    const float lowGain = dbToGain (-4.0f * t);
    const float highGain = dbToGain (4.0f * t);
    const float mix = std::clamp (s[61] / 100.0f, 0.0f, 1.0f);
    const float out = dbToGain (std::clamp (s[62], -12.0f, 12.0f));

    if (snap)
    {
        prevDriveK = k;
        prevLowGain = lowGain;
        prevHighGain = highGain;
        prevMix = mix;
        prevDriveOut = out;
    }

    if (n > 0)
    {
        const Glide gk (prevDriveK, k, n), gLow (prevLowGain, lowGain, n), gHigh (prevHighGain, highGain, n),
            gMix (prevMix, mix, n), gOut (prevDriveOut, out, n);
        float peak = 0.0f;
        float toneL = toneState[0], toneR = toneState[1];
        const float a = toneCoefficient;
        // A chunk at a time: the glides, the shaper and the mix in loops that vectorise, and
        // between them the tone filter of both sides in one serial pass.
        float kj[kChunk], norm[kChunk], lowJ[kChunk], highJ[kChunk], mixJ[kChunk], outJ[kChunk];
        float shapedL[kChunk], shapedR[kChunk];
        // Dividing by the shaper's value at k makes an input of 1 come out as 1 whatever the
        // drive, so more drive mainly lifts quieter samples.
        const float steadyNorm = 1.0f / korvel::fx::fastTanhBranchless (k);
        for (int start = 0; start < n; start += kChunk)
        {
            const int m = std::min (kChunk, n - start);
            for (int i = 0; i < m; ++i)
            {
                // Counted over the whole block, not the chunk: the second chunk starts at 65,
                // which keeps the ramp continuous.
                const int j = start + i + 1;
                lowJ[i] = gLow.at (j);
                highJ[i] = gHigh.at (j);
                mixJ[i] = gMix.at (j);
                outJ[i] = gOut.at (j);
            }
            if (gk.moving)
            {
                for (int i = 0; i < m; ++i)
                {
                    kj[i] = gk.at (start + i + 1);
                    norm[i] = 1.0f / korvel::fx::fastTanhBranchless (kj[i]);
                }
            }
            else
            {
                std::fill (kj, kj + m, k);
                std::fill (norm, norm + m, steadyNorm);
            }

            float* l = left + start;
            float* r = right + start;
            shape (l, r, kj, norm, shapedL, shapedR, m);
            float toneJL[kChunk], toneJR[kChunk];
            for (int i = 0; i < m; ++i)
            {
                // Must run before the mixing loop, which overwrites l and r; the meter needs the
                // undriven peak.
                peak = std::max ({ peak, std::abs (l[i]), std::abs (r[i]) });
                toneL += (shapedL[i] - toneL) * a;
                toneR += (shapedR[i] - toneR) * a;
                toneJL[i] = toneL;
                toneJR[i] = toneR;
            }
            for (int i = 0; i < m; ++i)
            {
                const float xL = l[i], xR = r[i];
                // The low band is the tone filter's output and the high band is the remainder, so
                // with both gains at 1 they sum back to the shaped signal.
                const float wetL = (shapedL[i] - toneJL[i]) * highJ[i] + toneJL[i] * lowJ[i];
                const float wetR = (shapedR[i] - toneJR[i]) * highJ[i] + toneJR[i] * lowJ[i];
                l[i] = (xL + (wetL - xL) * mixJ[i]) * outJ[i];
                r[i] = (xR + (wetR - xR) * mixJ[i]) * outJ[i];
            }
        }
        toneState = { toneL, toneR };

        if (peak > 0.00001f)
        {
            // Shows how far the peak is squashed compared with a straight gain of k: a peak of 1
            // at full drive reads about 13.5 dB. It uses the block's final k, even during a glide.
            const float bk = peak * k;
            raise (driveMeter, 20.0f * std::log10 (bk / std::max (std::tanh (bk), 1.0e-9f)));
        }
    }

    prevDriveK = k;
    prevLowGain = lowGain;
    prevHighGain = highGain;
    prevMix = mix;
    prevDriveOut = out;
}

void MasterEffects::widen (float* left, float* right, int n, const MasterSettings& s, bool snap)
{
    // 0 gives mono, 1 leaves the image unchanged and 2 doubles the side signal.
    const float w = std::clamp (s[64] / 100.0f, 0.0f, 2.0f);
    const float out = dbToGain (std::clamp (s[66], -12.0f, 12.0f));
    const float f = s[65];

    if (snap)
    {
        prevWidth = w;
        prevWidthOut = out;
    }

    const bool bassMono = f > 20.5f;
    // Coefficients are rebuilt when the frequency changes. Switching mono bass off zeroes bassHz,
    // which forces a rebuild on its return, with cleared filter state.
    if (bassMono && f != bassHz)
    {
        bassHz = f;
        // Staying below half the sample rate keeps w0 under pi, as the filter design requires.
        const double fc = std::min ((double) f, 0.45 * sampleRate);
        const double w0 = 2.0 * kPi * fc / sampleRate;
        const double cosW = std::cos (w0);
        // This alpha corresponds to a Q of 1/sqrt(2), a second-order Butterworth high-pass. Run on
        // the side signal alone, it removes the low-frequency difference between the channels.
        const double alpha = std::sin (w0) / std::sqrt (2.0);
        const double a0 = 1.0 + alpha;
        hpB0 = (float) ((1.0 + cosW) / 2.0 / a0);
        hpB1 = (float) (-(1.0 + cosW) / a0);
        hpB2 = hpB0;
        hpA1 = (float) (-2.0 * cosW / a0);
        hpA2 = (float) ((1.0 - alpha) / a0);
    }
    if (! bassMono)
    {
        bassHz = 0.0f;
        hpState = {};
    }

    if (n > 0)
    {
        const Glide gw (prevWidth, w, n), gOut (prevWidthOut, out, n);
        float z1 = hpState[0], z2 = hpState[1];
        for (int i = 0; i < n; ++i)
        {
            const float mid = (left[i] + right[i]) * 0.5f;
            float side = (left[i] - right[i]) * 0.5f;
            if (bassMono)
            {
                const float y = hpB0 * side + z1;
                // z1 needs the old z2, so it is updated before z2.
                z1 = hpB1 * side - hpA1 * y + z2;
                z2 = hpB2 * side - hpA2 * y;
                side = y;
            }
            const float wj = gw.at (i + 1), outJ = gOut.at (i + 1);
            // With left 1 and right 0, mid and side are both 0.5: width 2 gives 1.5 and -0.5,
            // width 0 gives 0.5 on both.
            left[i] = (mid + wj * side) * outJ;
            right[i] = (mid - wj * side) * outJ;
        }
        // Flushing tiny state stops the filter from lingering in slow subnormal numbers during
        // silence.
        hpState[0] = std::abs (z1) < 1.0e-15f ? 0.0f : z1;
        hpState[1] = std::abs (z2) < 1.0e-15f ? 0.0f : z2;
    }

    prevWidth = w;
    prevWidthOut = out;
}

void MasterEffects::limit (float* left, float* right, int n, const MasterSettings& s, bool snap)
{
    const float inGain = dbToGain (s[68]);
    const float ceiling = s[69] >= 0.0f ? 1.0f : dbToGain (s[69]);
    const double seconds = s[70] <= 1.0f ? 0.001 : s[70] * 0.001;
    // The reduction in dB shrinks to 1/e of its size over the release time; 100 ms at 48000 Hz
    // gives about 0.99979 per sample.
    const float r = (float) std::exp (-1.0 / (seconds * sampleRate));
    const int hold = (int) std::lround (0.02 * sampleRate);

    // An empty block has no samples to glide over, so it adopts the new gains directly and leaves
    // the limiter's gain and hold count as they are.
    if (snap || n <= 0)
    {
        prevInGain = inGain;
        prevCeiling = ceiling;
    }
    if (n <= 0)
    {
        reductionDb = 0.0f;
        return;
    }

    const Glide gIn (prevInGain, inGain, n), gCeil (prevCeiling, ceiling, n);
    float peak = 0.0f, smallest = 1.0f; // limGain never exceeds 1
    for (int i = 0; i < n; ++i)
    {
        const float g = gIn.at (i + 1), c = gCeil.at (i + 1);
        float l = left[i] * g, rr = right[i] * g;
        const float p = std::max (std::abs (l), std::abs (rr));
        peak = std::max (peak, p);
        // The louder channel sets one gain for both, which keeps the stereo image steady. A peak
        // of 2 under a ceiling of 1 needs 0.5.
        const float need = p > c ? c / p : 1.0f;

        // Attack is immediate, within the same sample. Equality also counts, so a steady peak
        // keeps re-arming the 20 ms hold.
        if (need <= limGain)
        {
            limGain = need;
            holdCount = hold;
        }
        else if (holdCount >= 1)
        {
            --holdCount;
        }
        else if (limGain < 1.0f)
        {
            // Raising the gain to the power r shrinks the reduction in dB by r per sample.
            const float released = limGain > 0.99999f ? 1.0f : std::pow (limGain, r);
            // Recovery may not overtake what this sample needs.
            limGain = std::min (released, need);
        }
        smallest = std::min (smallest, limGain);

        // The gain already meets the ceiling; the clamp catches rounding just above it.
        left[i] = std::clamp (limGain * l, -c, c);
        right[i] = std::clamp (limGain * rr, -c, c);
    }

    // The two end cases avoid taking the logarithm of 0 and cap the display at 100 dB; a smallest
    // gain of 0.5 reads about 6 dB.
    if (smallest >= 1.0f)
        reductionDb = 0.0f;
    else
        reductionDb = smallest <= 0.0f ? 100.0f : std::min (100.0f, -20.0f * std::log10 (smallest));
    raise (reductionPeak, reductionDb);

    // Measured after the input gain but before limiting, so it can exceed the ceiling.
    float levelDb = -100.0f;
    if (peak > 0.0f)
        levelDb = std::max (-100.0f, 20.0f * std::log10 (peak));
    raise (levelPeak, levelDb);

    prevInGain = inGain;
    prevCeiling = ceiling;
}
} // namespace Halvard
