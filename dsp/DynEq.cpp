/*
 * Shapes a stereo block with four band-pass sections in series, adding (gain - 1) times each band
 * back to the signal, so a band at gain 1 passes unchanged. The same sections also filter the key,
 * and the envelope of each result sets how far that bell is pulled down. Control passes from
 * process, which copies changed parameters into the settings, to recompute when the settings
 * version moves, and to stepGains every 16 samples; the sample loop then only adds the gain step.
 * prepare has to run first, as process does nothing while keyBuffer is empty.
 */
#include "DynEq.h"

#include <algorithm>
#include <cmath>

namespace korvel::graph::dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr int kFirstBellRow = 9;  // node parameter i lives in settings row 9 + i
constexpr int kLevelRow = 45;     // lvOn, lvDepth, lvThresh, lvRatio, lvAttack, lvRelease
constexpr int kStepInterval = 16; // gain steps are worked out every 16 samples

// Transposed direct form II with b1 = 0.
inline double bandPass (double x, std::array<double, 2>& s, double b0, double b2, double a1, double a2) noexcept
{
    // With b1 at 0, the first state takes no input term. It must be updated before s[1], because
    // it needs the value from the previous sample.
    const double y = b0 * x + s[0];
    s[0] = s[1] - a1 * y;
    s[1] = b2 * x - a2 * y;
    return y;
}

float envelopeCoefficient (float ms, double sampleRate)
{
    // The envelope covers about 63 % of a jump in the given time: 10 ms at 48 kHz is 480 samples,
    // a coefficient near 0.0021. Times up to 0.1 ms count as 0.1 ms, which keeps the divisor above
    // zero.
    const double t = ms <= 0.1f ? 0.0001 : ms * 0.001;
    return static_cast<float> (1.0 - std::exp (-1.0 / (t * sampleRate)));
}

float slopeOf (float ratio)
{
    // The share of each dB over the threshold that is taken away: ratio 4 gives 0.75, so 8 dB over
    // pulls down by 6 dB. Ratios of 1 or less never duck.
    return ratio > 1.0f ? 1.0f - 1.0f / ratio : 0.0f;
}

float toDb (float gain)
{
    return gain <= 0.00001f ? -100.0f : 20.0f * std::log10 (gain);
}
} // namespace

DynEq::DynEq() : settings (Halvard::masterSpecs())
{
    for (auto& m : gainDb)
        m.store (0.0f, std::memory_order_relaxed);
    for (auto& m : keyDb)
        m.store (-100.0f, std::memory_order_relaxed);
}

void DynEq::prepare (double newRate, int maxBlock)
{
    sampleRate = newRate > 0.0 ? newRate : 48000.0;
    // Makes the next chunk call recompute, since the coefficients depend on the sample rate even
    // when no setting has changed.
    seenVersion = -1;
    clearStages();
    settings.set (kLevelRow, 0.0f); // the level stage stays off with gain 1
    // Sized here so that process need not allocate; a longer block is handled in chunks of this
    // size.
    keyBuffer.assign ((size_t) std::max (maxBlock, 4096), 0.0f);
    lastParams.fill (-1.0e9f);      // the first process writes all 36
}

void DynEq::reset()
{
    clearStages();
}

// Clears only the running state. Coefficients, thresholds and rest gains stay, so reset needs no
// recompute after it.
void DynEq::clearStages()
{
    for (auto& s : stages)
    {
        s.gain = 1.0f;
        s.gainStep = 0.0f;
        s.envelope = 0.0f;
        s.lastOn = false; // every bell that is on glides in over the switch ramp
        s.rampSamples = 0;
        s.peak = 0.0f;
        s.stateL = {};
        s.stateR = {};
        s.stateKey = {};
    }
    for (auto& m : gainDb)
        m.store (0.0f, std::memory_order_relaxed);
    for (auto& m : keyDb)
        m.store (-100.0f, std::memory_order_relaxed);
    // Zero makes the very first sample call stepGains.
    countdown = 0;
}

void DynEq::recompute()
{
    const int settingRamp = static_cast<int> (std::lround (0.01 * sampleRate));
    const auto setGains = [&] (Stage& s, float rest, float floor)
    {
        // A moved rest or floor gain is spread over 10 ms instead of one 16-sample step. The
        // larger count wins, so a longer switch ramp already running is not cut short. The first
        // update has no earlier value to glide from.
        if (! firstUpdate && (std::abs (rest - s.restGain) > 0.000001f || std::abs (floor - s.floorGain) > 0.000001f))
            s.rampSamples = std::max (s.rampSamples, settingRamp);
        s.restGain = rest;
        s.floorGain = floor;
    };

    for (int p = 0; p < kNumBells; ++p)
    {
        auto& s = stages[(size_t) p];
        const int row = kFirstBellRow + 9 * p;
        const float on = settings[row], freq = settings[row + 1], q = settings[row + 2];
        const float gain = settings[row + 3], duck = settings[row + 4], threshold = settings[row + 5];
        const float ratio = settings[row + 6], attack = settings[row + 7], release = settings[row + 8];

        // Staying below half the sample rate keeps w0 under pi and its sine positive, so alpha is
        // positive and the section stable.
        const double f = std::clamp ((double) freq, 1.0, 0.49 * sampleRate);
        const double w0 = 2.0 * kPi * f / sampleRate;
        const double twoQ = q <= 0.05f ? 0.1 : 2.0 * q;
        const double alpha = std::sin (w0) / twoQ;
        const double norm = 1.0 / (1.0 + alpha);
        // This scaling gives the band-pass a gain of exactly 1 at its centre, so in process the
        // centre frequency comes out multiplied by the bell's gain itself.
        s.b0 = alpha * norm;
        s.b1 = 0.0;
        s.b2 = -alpha * norm;
        s.a1 = -2.0 * std::cos (w0) * norm;
        s.a2 = (1.0 - alpha) * norm;

        const float rest = Halvard::trackVolumeGain (gain);
        // The floor never lies above the rest gain: with Duck set higher than Gain, the bell
        // simply stays at rest.
        setGains (s, rest, std::min (Halvard::trackVolumeGain (duck), rest));
        s.on = on >= 0.5f;
        s.threshold = threshold;
        s.slope = slopeOf (ratio);
        s.attackCoefficient = envelopeCoefficient (attack, sampleRate);
        s.releaseCoefficient = envelopeCoefficient (release, sampleRate);
    }

    auto& level = stages[kNumBells];
    // Depth is how far the level stage may pull down from unity.
    setGains (level, 1.0f, std::pow (10.0f, -settings[kLevelRow + 1] / 20.0f));
    level.on = settings[kLevelRow] >= 0.5f;
    level.threshold = settings[kLevelRow + 2];
    level.slope = slopeOf (settings[kLevelRow + 3]);
    level.attackCoefficient = envelopeCoefficient (settings[kLevelRow + 4], sampleRate);
    level.releaseCoefficient = envelopeCoefficient (settings[kLevelRow + 5], sampleRate);

    firstUpdate = false;
}

// Works out each stage's target from its envelope and the linear step that leads there. Must run
// once per 16 samples, since the ramp count drops by that much per call.
void DynEq::stepGains()
{
    const int switchRamp = static_cast<int> (std::lround (0.03 * sampleRate));
    for (auto& s : stages)
    {
        // Switching on or off glides over 30 ms; a stage that is off heads for gain 1.
        if (s.on != s.lastOn)
        {
            s.lastOn = s.on;
            s.rampSamples = std::max (s.rampSamples, switchRamp);
        }
        float target = 1.0f;
        if (s.on)
        {
            target = s.restGain;
            // The lower limit of 0.000001 (-120 dB) keeps the logarithm finite when the key is
            // silent.
            const float over = 20.0f * std::log10 (std::max (s.envelope, 0.000001f)) - s.threshold;
            if (over > 0.0f)
            {
                const float db = -s.slope * over;
                // With threshold -20, ratio 4 and an envelope at -10 dB, 10 dB over gives -7.5 dB,
                // so the rest gain is multiplied by about 0.42.
                target = db <= -200.0f ? 0.0f : s.restGain * std::pow (10.0f, db / 20.0f);
            }
            target = std::max (target, s.floorGain);
        }
        // Dividing by what is left of the ramp makes it linear for a steady target: from 480
        // samples, the first call covers 1/30 of the way, the next 1/29 of the remainder. Without
        // a ramp the target is reached in 16 samples.
        s.gainStep = (target - s.gain) / static_cast<float> (std::max (s.rampSamples, kStepInterval));
        s.rampSamples = std::max (s.rampSamples - kStepInterval, 0);
    }
}

void DynEq::process (float* left, float* right, int numSamples, const float* keyLeft, const float* keyRight,
                     const Transport&, const float* params)
{
    // Unprepared: no chunk room, so leave the audio as it is.
    if (keyBuffer.empty() || numSamples <= 0)
        return;

    if (params != nullptr)
        for (int i = 0; i < kNumParams; ++i)
            if (const float v = params[i]; ! (v == lastParams[(size_t) i])) // NaN always writes
            {
                lastParams[(size_t) i] = v;
                settings.set (kFirstBellRow + i, v);
            }

    const int chunkLength = static_cast<int> (keyBuffer.size());
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int n = std::min (chunkLength, numSamples - start);
        float* key = keyBuffer.data();
        if (keyLeft != nullptr && keyRight != nullptr)
            for (int j = 0; j < n; ++j)
                key[j] = (keyLeft[start + j] + keyRight[start + j]) * 0.5f;
        else if (keyLeft != nullptr || keyRight != nullptr)
        {
            const float* k = keyLeft != nullptr ? keyLeft : keyRight;
            for (int j = 0; j < n; ++j)
                key[j] = k[start + j] * 0.5f;
        }
        else
            std::fill (key, key + n, 0.0f);

        // Checked once per chunk, so the coefficients stay fixed within one.
        if (const int v = settings.version.load (std::memory_order_relaxed); v != seenVersion)
        {
            seenVersion = v;
            recompute();
        }
        for (auto& s : stages)
            s.peak = 0.0f;

        float* l = left + start;
        float* r = right + start;
        for (int j = 0; j < n; ++j)
        {
            // Steps at samples 0, 16, 32 and so on; the count carries over between chunks and
            // blocks, so the spacing does not depend on block size.
            if (countdown < 1)
            {
                countdown = kStepInterval - 1;
                stepGains();
            }
            else
                --countdown;

            const float k = key[j];
            for (int p = 0; p < kNumBells; ++p)
            {
                // Bells that are off run too, which keeps their filters and envelopes current for
                // when they are switched on.
                auto& s = stages[(size_t) p];
                const float y = std::abs (static_cast<float> (bandPass (k, s.stateKey, s.b0, s.b2, s.a1, s.a2)));
                s.envelope += (y - s.envelope) * (y > s.envelope ? s.attackCoefficient : s.releaseCoefficient);
                s.peak = std::max (s.peak, s.envelope);
                // Accumulated steps can round to just below zero, which would flip the band's
                // sign.
                s.gain = std::max (s.gain + s.gainStep, 0.0f);
            }
            auto& level = stages[kNumBells];
            const float y = std::abs (k);
            level.envelope += (y - level.envelope) * (y > level.envelope ? level.attackCoefficient : level.releaseCoefficient);
            level.peak = std::max (level.peak, level.envelope);
            level.gain = std::max (level.gain + level.gainStep, 0.0f);

            double xL = l[j], xR = r[j];
            for (int p = 0; p < kNumBells; ++p)
            {
                auto& s = stages[(size_t) p];
                // At gain 0.5 this is -0.5, so half the band is subtracted. Each bell filters what
                // the one before it put out.
                const double g = static_cast<double> (s.gain) - 1.0;
                xL += g * bandPass (xL, s.stateL, s.b0, s.b2, s.a1, s.a2);
                xR += g * bandPass (xR, s.stateR, s.b0, s.b2, s.a1, s.a2);
            }
            l[j] = static_cast<float> (xL * level.gain);
            r[j] = static_cast<float> (xR * level.gain);
        }

        for (int s = 0; s < kNumStages; ++s)
        {
            gainDb[(size_t) s].store (toDb (stages[(size_t) s].gain), std::memory_order_relaxed);
            keyDb[(size_t) s].store (20.0f * std::log10 (std::max (stages[(size_t) s].peak, 0.00001f)), std::memory_order_relaxed);
        }
    }
}
} // namespace korvel::graph::dsp
